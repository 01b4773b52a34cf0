# SPDX-License-Identifier: MIT
# A test that reports itself skipped, and why, in place of one whose tool is
# missing: it never passes silently.
function(add_skipped_test name reason)
    add_test(NAME ${name} COMMAND sh -c "echo 'skipped: ${reason}'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 ${ARGN})
endfunction()
