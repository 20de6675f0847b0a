# Every outside library the program links, found once here so the subsystem folders only name targets.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network DBus Multimedia Positioning Test Quick WebEngineWidgets WebChannel)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(TIDY REQUIRED IMPORTED_TARGET tidy)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# The clipboard is read on an X connection of its own (xfixes reports each change of owner).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xfixes)
find_package(OpenSSL REQUIRED)
# Mustache templates (the session page); header-only Boost.Variant comes with its header.
find_package(mstch REQUIRED)

if(TARNWICK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARNWICK_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The note service's client: Thrift's C++ library and compiler, and QtKeychain for the sign-in token.
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
find_program(THRIFT_COMPILER thrift REQUIRED)
find_package(Qt6Keychain REQUIRED)
