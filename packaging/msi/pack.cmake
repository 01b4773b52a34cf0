# SPDX-License-Identifier: MIT
# Packs the Windows Installer package of a Windows program: has wixl
# (msitools) make the package (delay.wxs) of the files in FILES, the top
# folder of the program's .zip, so that it installs the .zip's very files; then
# msibuild adds what wixl has no element for, the Environment table, which
# appends the install folder to the system PATH and takes it out again on
# uninstall, with the actions that write it, and sets the package code.
# Every code is a name-based UUID of NAME (the package's product name), VERSION and,
# for the package code, the time SOURCE_DATE_EPOCH; both tools run with the
# clock stopped at that time (libfaketime), and every file carries it: the same build
# gives the same bytes. The upgrade code depends on NAME alone, for ever.
# cmake -DOUTPUT=... -DSOURCE_DATE_EPOCH=... -DFILES=... -DVERSION=...
#   -DNAME=... -DBITS=32|64 -P pack.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../staging.cmake)
require(wixl wixl)
require(msibuild msitools)
# libfaketime, preloaded by itself: the faketime command would take the
# time it is given as an offset from a clock that a faketime around the
# build (reprotest's) has already moved.
file(GLOB libfaketime /usr/lib/*/faketime/libfaketime.so.1)
if(NOT libfaketime)
    message(FATAL_ERROR "libfaketime is missing: install libfaketime")
endif()

set(root ${OUTPUT}-staging)
file(REMOVE_RECURSE ${root})
file(COPY ${FILES}/ DESTINATION ${root}/files)
normalise(${root}/files ${SOURCE_DATE_EPOCH})

set(namespace bd4e7afb-befe-4a5e-a39b-d39ddf49c57f)
string(UUID upgrade_code NAMESPACE ${namespace} NAME "${NAME} upgrade" TYPE SHA1 UPPER)
string(UUID component_code NAMESPACE ${namespace} NAME "${NAME} component" TYPE SHA1 UPPER)
string(UUID product_code NAMESPACE ${namespace} NAME "${NAME} ${VERSION} product" TYPE SHA1 UPPER)
string(UUID package_code NAMESPACE ${namespace} NAME "${NAME} ${VERSION} ${SOURCE_DATE_EPOCH} package"
    TYPE SHA1 UPPER)
if(BITS EQUAL 64)
    set(arch x64)
    set(program_files ProgramFiles64Folder)
    set(template "x64;1033")
else()
    set(arch x86)
    set(program_files ProgramFilesFolder)
    set(template "Intel;1033")
endif()

execute_process(COMMAND date -u -d @${SOURCE_DATE_EPOCH} "+%Y-%m-%d %H:%M:%S"
    OUTPUT_VARIABLE clock OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(stopped_clock ${CMAKE_COMMAND} -E env --unset=FAKETIME_SHARED --unset=FAKETIME_TIMESTAMP_FILE TZ=UTC0
    "LD_PRELOAD=/usr/\$LIB/faketime/libfaketime.so.1" "FAKETIME=${clock}")
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(REMOVE ${OUTPUT})
execute_process(
    COMMAND ${stopped_clock} wixl -a ${arch} -o ${OUTPUT}
        -D Version=${VERSION} -D ProductCode=${product_code} -D UpgradeCode=${upgrade_code}
        -D ComponentCode=${component_code} -D ProgramFiles=${program_files} -D SourceDir=files
        ${CMAKE_CURRENT_LIST_DIR}/delay.wxs
    # wixl takes the files' paths relative to where it runs.
    WORKING_DIRECTORY ${root}
    COMMAND_ERROR_IS_FATAL ANY)
# The system's PATH ends with the install folder: "*" the system's, "="
# set on install, "-" taken out on uninstall; "[~];" appends to what it holds.
file(WRITE ${root}/Environment.idt "Environment\tName\tValue\tComponent_
s72\tl255\tL255\ts72
Environment\tEnvironment
PATH\t*=-PATH\t[~];[INSTALLDIR]\tProgram
")
execute_process(
    COMMAND ${stopped_clock} msibuild ${OUTPUT} -i ${root}/Environment.idt
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
        -s "delay ${VERSION}" "The delay developers" "${template}" {${package_code}}
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${root})
