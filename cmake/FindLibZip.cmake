# Finds libzip (libzip-dev on Debian) by name and makes the imported target LibZip::LibZip. Debian ships no working CMake
# package file for it, so varn's build and its installed package both find it through this module.
find_path(LibZip_INCLUDE_DIR zip.h)
find_library(LibZip_LIBRARY zip)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibZip REQUIRED_VARS LibZip_LIBRARY LibZip_INCLUDE_DIR)
mark_as_advanced(LibZip_INCLUDE_DIR LibZip_LIBRARY)
if(LibZip_FOUND AND NOT TARGET LibZip::LibZip)
  add_library(LibZip::LibZip UNKNOWN IMPORTED)
  set_target_properties(LibZip::LibZip PROPERTIES
    IMPORTED_LOCATION "${LibZip_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LibZip_INCLUDE_DIR}")
  if(WIN32)
    # The static archive of a Windows build: declared without dllimport, and libbz2 and zlib after it on the link
    # line.
    find_package(ZLIB REQUIRED)
    find_library(LibZip_BZip2_LIBRARY bz2 REQUIRED)
    mark_as_advanced(LibZip_BZip2_LIBRARY)
    set_target_properties(LibZip::LibZip PROPERTIES INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
      INTERFACE_LINK_LIBRARIES "${LibZip_BZip2_LIBRARY};ZLIB::ZLIB;bcrypt")
  endif()
endif()
