# SPDX-License-Identifier: MIT
# Packs a static Linux program: installs the build under one top folder TOP
# (bin/delay, share/man/man1/delay.1, share/doc/delay/LICENSE), with the
# notices of the libraries linked into it (share/doc/delay/NOTICES), so that
# unpacking it into a prefix with the top folder stripped installs it there.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DBINARY_DIR=... -DTOP=... -DMAP=... -DPROGRAM=... -P pack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../staging.cmake)

set(root ${BINARY_DIR}/tarball-staging)
file(REMOVE_RECURSE ${root})
stage(${BINARY_DIR} ${root}/${TOP} /)
write_notices(${MAP} ${PROGRAM} ${root}/${TOP}/share/doc/delay/NOTICES)
normalise(${root} ${SOURCE_DATE_EPOCH})
pack_tar_xz(${root} ${TOP} ${OUTPUT} ${SOURCE_DATE_EPOCH})
