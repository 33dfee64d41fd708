# The player's tree taken in as a renderer's own build takes it, the way
# VARN_FROM says: subfolder (add_subdirectory) or fetchcontent (FetchContent)
# of VARN_SOURCE_DIR. The projects here include it for every way but package.
if(VARN_FROM STREQUAL "subfolder")
  add_subdirectory("${VARN_SOURCE_DIR}" varn-player)
elseif(VARN_FROM STREQUAL "fetchcontent")
  include(FetchContent)
  FetchContent_Declare(varn SOURCE_DIR "${VARN_SOURCE_DIR}")
  FetchContent_MakeAvailable(varn)
else()
  message(FATAL_ERROR "VARN_FROM: package, subfolder or fetchcontent, not ${VARN_FROM}")
endif()
