# The Debian package (cpack -G DEB, or scripts/build.sh package): CPack's DEB generator over
# the same install rules `cmake --install` runs, plus the files a .deb carries on its own
# (copyright, changelog, manual page).
include_guard(GLOBAL)

set(vantaro_pkg_dir ${CMAKE_CURRENT_LIST_DIR})
set(vantaro_pkg_out ${CMAKE_BINARY_DIR}/packaging)

# The program's own configuration is the source of the version and the description.
function(vantaro_config_string file pattern out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/config/${file} line ENCODING UTF-8 REGEX "${pattern} = \"[^\"]*\";")
  if(NOT line MATCHES "${pattern} = \"([^\"]*)\"")
    message(FATAL_ERROR "packaging: no `${pattern} = \"...\"` in src/config/${file}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
vantaro_config_string(app_config.h kPackageVersion config_version)
if(NOT config_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging: project() says version ${PROJECT_VERSION}, "
    "src/config/app_config.h says ${config_version}; make them agree")
endif()
vantaro_config_string(app_config.h kProductName config_product)
vantaro_config_string(app_config.h kDescription config_description)
# A synopsis may neither start with the package name nor be one word: the Chinese words after
# the name with their English gloss. The long description opens with the whole text.
string(REGEX REPLACE "^${config_product} — " "" config_summary "${config_description}")
file(READ ${vantaro_pkg_dir}/description.txt long_description)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vantaro_pkg_dir}/description.txt
  ${PROJECT_SOURCE_DIR}/src/config/app_config.h)

set(VANTARO_PACKAGE_MAINTAINER "Vantaro <vantaro@vantaro.cn>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantaro")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-platform content distribution client (${config_summary})")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${config_description}.\n\n${long_description}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTARO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps, except the two the program loads on first use, which it
# cannot see: libcurl (the OpenSSL build; 7.85 for the *_PROTOCOLS_STR options) and libarchive
# (3.2.1 for archive_entry_pathname_utf8). The programs it runs are named here too: xdg-open for
# links and folders, the CA bundle for its HTTPS downloads (the runtime, UI packages).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libarchive13 (>= 3.2.1), xdg-utils, ca-certificates")
# The page is Chinese text; without a CJK font it draws boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
# The automation command line drives a Chrome-family browser the user signs in with.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No maintainer scripts: the menu and icon caches are refreshed by dpkg triggers, and removing
# the package never touches a user's data folder.

# A package must never ship the test build's trust: its UI-package key has a public private half
# and its registry is a loopback fixture. The check runs when cpack runs, so a test build
# configures and installs as before.
set(vantaro_not_shippable "")
set(fixture_key_file ${PROJECT_SOURCE_DIR}/tests/fixtures/ui-package/TEST-ONLY-ed25519.key.pub)
if(EXISTS ${fixture_key_file})
  file(READ ${fixture_key_file} fixture_key)
  string(STRIP "${fixture_key}" fixture_key)
  string(TOLOWER "${VANTARO_HOTPATCH_PUBKEY}" build_key)
  if(build_key STREQUAL fixture_key)
    list(APPEND vantaro_not_shippable "VANTARO_HOTPATCH_PUBKEY is the test fixture's UI-package key")
  endif()
endif()
if(VANTARO_UI_REGISTRY MATCHES "^[a-z]+://(127\\.|localhost|\\[::1\\])")
  list(APPEND vantaro_not_shippable "VANTARO_UI_REGISTRY is a loopback address (${VANTARO_UI_REGISTRY})")
endif()
if(VANTARO_DEV_SERVER)
  list(APPEND vantaro_not_shippable "VANTARO_DEV_SERVER loads the page from a development server")
endif()
set(VANTARO_NOT_SHIPPABLE "${vantaro_not_shippable}")
configure_file(${vantaro_pkg_dir}/cpack-guard.cmake.in ${vantaro_pkg_out}/cpack-guard.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${vantaro_pkg_out}/cpack-guard.cmake)

# The files a Debian package carries besides the program, compressed as policy asks (gzip -9n).
string(TIMESTAMP VANTARO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${vantaro_pkg_dir}/changelog.in ${vantaro_pkg_out}/changelog @ONLY)
configure_file(${vantaro_pkg_dir}/vantaro.1.in ${vantaro_pkg_out}/vantaro.1 @ONLY)
foreach(doc changelog vantaro.1)
  execute_process(COMMAND gzip -9nc ${vantaro_pkg_out}/${doc} OUTPUT_FILE ${vantaro_pkg_out}/${doc}.gz
    RESULT_VARIABLE gzip_rc)
  if(NOT gzip_rc EQUAL 0)
    message(FATAL_ERROR "packaging: gzip ${doc} failed: ${gzip_rc}")
  endif()
endforeach()
install(FILES ${vantaro_pkg_dir}/copyright ${vantaro_pkg_out}/changelog.gz DESTINATION share/doc/vantaro)
install(FILES ${vantaro_pkg_out}/vantaro.1.gz DESTINATION share/man/man1)

include(CPack)
