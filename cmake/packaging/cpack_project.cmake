# SPDX-License-Identifier: MIT
# Read by cpack before it installs anything: cpack stamps every entry of a
# package with SOURCE_DATE_EPOCH, and strip stamps the Windows program with it.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_DELAY_SOURCE_DATE_EPOCH})
