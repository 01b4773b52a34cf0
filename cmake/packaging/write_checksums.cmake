# SPDX-License-Identifier: MIT
# Run by cpack once it has made a package, before it copies it out to the
# package folder: writes that folder's SHA256SUMS anew, in the format that
# sha256sum -c reads, over the packages already there and the new ones.
set(folder ${CPACK_PACKAGE_DIRECTORY})
file(GLOB packages ${folder}/*.deb ${folder}/*.zip ${folder}/*.tar.xz)
list(APPEND packages ${CPACK_PACKAGE_FILES})
set(sums "")
foreach(package IN LISTS packages)
    get_filename_component(name ${package} NAME)
    set(path_of_${name} ${package}) # a new package replaces one of its name
    list(APPEND names ${name})
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
foreach(name IN LISTS names)
    file(SHA256 ${path_of_${name}} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${folder}/SHA256SUMS "${sums}")
