# Finds libspng (libspng-dev on Debian) by name and makes the imported target SPNG::SPNG. Debian ships no working CMake
# package file for it, so varn's build and its installed package both find it through this module.
find_path(SPNG_INCLUDE_DIR spng.h)
if(WIN32)
  find_library(SPNG_LIBRARY spng_static)
else()
  find_library(SPNG_LIBRARY spng)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(SPNG REQUIRED_VARS SPNG_LIBRARY SPNG_INCLUDE_DIR)
mark_as_advanced(SPNG_INCLUDE_DIR SPNG_LIBRARY)
if(SPNG_FOUND AND NOT TARGET SPNG::SPNG)
  add_library(SPNG::SPNG UNKNOWN IMPORTED)
  set_target_properties(SPNG::SPNG PROPERTIES
    IMPORTED_LOCATION "${SPNG_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${SPNG_INCLUDE_DIR}")
  if(WIN32)
    # The static archive of a Windows build: declared without dllimport, and zlib after it on the link line.
    find_package(ZLIB REQUIRED)
    set_target_properties(SPNG::SPNG PROPERTIES INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
      INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
  endif()
endif()
