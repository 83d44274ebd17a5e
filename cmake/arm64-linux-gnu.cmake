# Cross-building for Debian's arm64 on another Debian architecture, with
# Debian's own cross tools (crossbuild-essential-arm64) and the arm64
# development packages installed beside the machine's own (multiarch:
# dpkg --add-architecture arm64; scripts/deps.sh arm64 installs them all).
# The arm64 libraries and headers are then in /usr/lib/aarch64-linux-gnu and
# /usr/include/aarch64-linux-gnu, where the cross compiler and CMake look
# for them; nothing else of the build machine is linked.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The architecture's name for dpkg: the hardening flags that dpkg-buildflags
# gives it (arm64 has no -fcf-protection) and the package's Architecture.
set(VORN_DEB_HOST_ARCH arm64)

# Only the arm64 packages' pkg-config files (cpp-httplib, libcurl).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
