# One end-to-end test of tavlin-run:
#   cmake -DRUNNER=path/to/tavlin-run -DSCRIPT=path/to/NAME.test -P check.cmake
# With -DEMULATOR=PROGRAM the runner is run as `PROGRAM RUNNER ...` (a
# cross-built runner under wine, say).
#
# A .test file holds a script, then a line "----", then the standard output
# the runner must print for it, exactly. The script is written to NAME.txt in
# the test's working directory and run as `tavlin-run [OPTIONS] NAME.txt`.
#
# Header lines, among the comment lines at the top of the script, say more
# about the run. They start with "#!", so the runner skips them as comments
# and the line numbers it reports are those of the .test file.
#   #! --trace --json    options for the runner (a header whose text starts with '-')
#   #! exit N            the exit status expected (default 0)
#   #! stderr TEXT       standard error must contain TEXT, where FILE stands for the
#                        script's name as the runner knows it (NAME.txt, or <stdin>);
#                        may be given several times. Without it standard error
#                        must be empty.
#   #! stdin             feed the script on standard input instead of naming it
#   #! env NAME=VALUE    set an environment variable for the run; PELLO_PATH is
#                        unset unless set here
#   #! ranges            in the expected output {LO,HI} (a brace, then a digit, sign
#                        or point) stands for any one number from LO to HI; the
#                        rest of the line must match exactly
#   #! subset            the expected lines must appear in the output in the same
#                        order, with any other lines between them
#   #! data FILE...      copy tests/runner/data/FILE into the working directory before
#                        the run, for the script to read (name them after the test:
#                        the tests share the directory)
# In options and env values, @RUNNER_DIR@ is the directory of the runner and
# @SOURCE_DIR@ the top of the source tree.

cmake_policy(VERSION 3.22)

if(NOT RUNNER OR NOT SCRIPT)
  message(FATAL_ERROR "usage: cmake -DRUNNER=... -DSCRIPT=... -P check.cmake")
endif()

# Takes the text up to the first SEP off the front of the variable TEXT_VAR.
function(take TEXT_VAR SEP OUT_VAR)
  string(FIND "${${TEXT_VAR}}" "${SEP}" at)
  if(at EQUAL -1)
    set(${OUT_VAR} "${${TEXT_VAR}}" PARENT_SCOPE)
    set(${TEXT_VAR} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${${TEXT_VAR}}" 0 ${at} head)
    string(LENGTH "${SEP}" seplen)
    math(EXPR from "${at} + ${seplen}")
    string(SUBSTRING "${${TEXT_VAR}}" ${from} -1 tail)
    set(${OUT_VAR} "${head}" PARENT_SCOPE)
    set(${TEXT_VAR} "${tail}" PARENT_SCOPE)
  endif()
endfunction()

# Does one output line match one expected line? Under "ranges" each {LO,HI}
# in the expected line stands for one number from LO to HI in the output;
# the text around it must match exactly.
function(line_matches EXPECTED ACTUAL OUT_VAR)
  set(${OUT_VAR} FALSE PARENT_SCOPE)
  set(want "${EXPECTED}")
  set(have "${ACTUAL}")
  set(range_re "{[-+.0-9eE]+,[-+.0-9eE]+}")
  set(number_re "^[-+]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][-+]?[0-9]+)?")
  while(ranges)
    string(REGEX MATCH "${range_re}" token "${want}")
    if(token STREQUAL "")
      break()
    endif()
    string(FIND "${want}" "${token}" at)
    string(SUBSTRING "${want}" 0 ${at} before)
    string(LENGTH "${before}" before_len)
    string(LENGTH "${have}" have_len)
    if(have_len LESS before_len)
      return()
    endif()
    string(SUBSTRING "${have}" 0 ${before_len} have_before)
    if(NOT have_before STREQUAL before)
      return()
    endif()
    string(SUBSTRING "${have}" ${before_len} -1 have)
    string(REGEX MATCH "${number_re}" value "${have}")
    if(value STREQUAL "")
      return()
    endif()
    string(REGEX MATCH "^{([^,]+),([^}]+)}$" parts "${token}")
    if("${value}" LESS "${CMAKE_MATCH_1}" OR "${value}" GREATER "${CMAKE_MATCH_2}")
      return()
    endif()
    string(LENGTH "${value}" value_len)
    string(SUBSTRING "${have}" ${value_len} -1 have)
    string(LENGTH "${token}" token_len)
    math(EXPR after "${at} + ${token_len}")
    string(SUBSTRING "${want}" ${after} -1 want)
  endwhile()
  if(want STREQUAL have)
    set(${OUT_VAR} TRUE PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(name "${SCRIPT}" NAME_WE)
get_filename_component(runner_dir "${RUNNER}" DIRECTORY)
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
file(READ "${SCRIPT}" content)

# Split at the first line that is exactly "----".
set(content "\n${content}")
string(FIND "${content}" "\n----\n" at)
if(at EQUAL -1)
  if(content MATCHES "\n----$")
    string(LENGTH "${content}" at)
    math(EXPR at "${at} - 5")
    set(content "${content}\n")
  else()
    message(FATAL_ERROR "${SCRIPT}: no line \"----\" between the script and its output")
  endif()
endif()
# The script runs from after the added newline up to and including the
# newline that ends its last line.
string(SUBSTRING "${content}" 1 ${at} script)
math(EXPR expected_from "${at} + 6")
string(SUBSTRING "${content}" ${expected_from} -1 expected)
if(NOT expected STREQUAL "" AND NOT expected MATCHES "\n$")
  set(expected "${expected}\n")
endif()

# The headers.
set(options "")
set(expect_exit 0)
set(stderr_wanted "")
set(use_stdin FALSE)
set(ranges FALSE)
set(subset FALSE)
set(data_files "")
unset(ENV{PELLO_PATH})
set(rest "${script}")
while(rest MATCHES "^#")
  take(rest "\n" header)
  if(NOT header MATCHES "^#!")
    continue()
  endif()
  string(REGEX REPLACE "^#![ \t]*" "" header "${header}")
  string(REPLACE "@RUNNER_DIR@" "${runner_dir}" header "${header}")
  string(REPLACE "@SOURCE_DIR@" "${source_dir}" header "${header}")
  if(header MATCHES "^-")
    separate_arguments(more UNIX_COMMAND "${header}")
    list(APPEND options ${more})
  elseif(header MATCHES "^exit[ \t]+(.+)$")
    set(expect_exit "${CMAKE_MATCH_1}")
  elseif(header MATCHES "^stderr[ \t]+(.+)$")
    list(APPEND stderr_wanted "${CMAKE_MATCH_1}")
  elseif(header STREQUAL "stdin")
    set(use_stdin TRUE)
  elseif(header MATCHES "^env[ \t]+([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  elseif(header STREQUAL "ranges")
    set(ranges TRUE)
  elseif(header STREQUAL "subset")
    set(subset TRUE)
  elseif(header MATCHES "^data[ \t]+(.+)$")
    separate_arguments(more UNIX_COMMAND "${CMAKE_MATCH_1}")
    list(APPEND data_files ${more})
  else()
    message(FATAL_ERROR "${SCRIPT}: unknown header \"#! ${header}\"")
  endif()
endwhile()

set(workdir "${CMAKE_CURRENT_BINARY_DIR}/runner")
file(MAKE_DIRECTORY "${workdir}")
set(script_file "${name}.txt")
file(WRITE "${workdir}/${script_file}" "${script}")
foreach(data IN LISTS data_files)
  if(data STREQUAL script_file)
    message(FATAL_ERROR "${SCRIPT}: the data file ${data} would replace the script")
  endif()
  if(NOT EXISTS "${CMAKE_CURRENT_LIST_DIR}/data/${data}")
    message(FATAL_ERROR "${SCRIPT}: no data file ${data}")
  endif()
  file(COPY "${CMAKE_CURRENT_LIST_DIR}/data/${data}" DESTINATION "${workdir}")
endforeach()
if(use_stdin)
  set(file_shown "<stdin>")
  execute_process(COMMAND ${EMULATOR} "${RUNNER}" ${options}
    WORKING_DIRECTORY "${workdir}" INPUT_FILE "${workdir}/${script_file}"
    OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
else()
  set(file_shown "${script_file}")
  execute_process(COMMAND ${EMULATOR} "${RUNNER}" ${options} "${script_file}"
    WORKING_DIRECTORY "${workdir}"
    OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
endif()

set(failures "")
if(NOT status STREQUAL expect_exit)
  string(APPEND failures "exit status ${status}, expected ${expect_exit}\n")
endif()
if(stderr_wanted STREQUAL "")
  if(NOT errors STREQUAL "")
    string(APPEND failures "standard error should be empty\n")
  endif()
else()
  foreach(want IN LISTS stderr_wanted)
    string(REPLACE "FILE" "${file_shown}" want "${want}")
    string(FIND "${errors}" "${want}" found)
    if(found EQUAL -1)
      string(APPEND failures "standard error lacks \"${want}\"\n")
    endif()
  endforeach()
endif()

# Compare standard output line by line, naming the first difference.
set(want_rest "${expected}")
set(have_rest "${actual}")
set(line_no 0)
set(mismatch "")
while(NOT want_rest STREQUAL "")
  take(want_rest "\n" want)
  math(EXPR line_no "${line_no} + 1")
  if(subset)
    set(found FALSE)
    while(NOT have_rest STREQUAL "" AND NOT found)
      take(have_rest "\n" have)
      line_matches("${want}" "${have}" found)
    endwhile()
    if(NOT found)
      set(mismatch "expected line ${line_no} not found in order: ${want}")
      break()
    endif()
  else()
    if(have_rest STREQUAL "")
      set(mismatch "output ends before expected line ${line_no}: ${want}")
      break()
    endif()
    take(have_rest "\n" have)
    line_matches("${want}" "${have}" ok)
    if(NOT ok)
      set(mismatch "line ${line_no} differs\n  expected: ${want}\n  actual:   ${have}")
      break()
    endif()
  endif()
endwhile()
if(mismatch STREQUAL "" AND NOT subset AND NOT have_rest STREQUAL "")
  take(have_rest "\n" extra)
  math(EXPR line_no "${line_no} + 1")
  set(mismatch "unexpected output at line ${line_no}: ${extra}")
endif()
if(NOT mismatch STREQUAL "")
  string(APPEND failures "${mismatch}\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${SCRIPT}:\n${failures}--- standard output:\n${actual}--- standard error:\n${errors}")
endif()
