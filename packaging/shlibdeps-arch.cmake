# Read by cpack before it packs: the dpkg-shlibdeps it runs takes the packages' architecture from
# DEB_HOST_ARCH, and otherwise takes the machine's, which a cross build's programs are not for.
set(ENV{DEB_HOST_ARCH} ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
