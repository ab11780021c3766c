# output_faults.cmake: the command-line tool never leaves a partial file
# when its output cannot be written, and says why.
#
#   cmake -DDEFRINGE=... -DWORK=scratch-folder -P output_faults.cmake
#
# The situations hold for the superuser too: a folder that does not exist,
# a file standing where the output's folder should be, a folder in /proc (where no file can be made),
# a folder given as the output file, and a full disk: the file-size limit
# (ulimit -f, with its signal ignored) makes every write past a few KiB
# fail as a full disk does. After each run the output's name is free and
# no temporary file is left in its folder.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(COMMAND "${DEFRINGE}" sample -o "${WORK}/in.tif" --size 400x300 --dpi 300
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make the input: ${err}")
endif()

# Runs defringe with `args` (a list); requires exit status `expected`, an
# error line on standard error matching `reason` and, for every file in
# `absent`, nothing under its name and no temporary file beside it.
function(expect_refusal name expected reason args absent)
  execute_process(COMMAND ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "${expected}")
    message(FATAL_ERROR "${name}: exit status ${status}, expected ${expected}\n${out}\n${err}")
  endif()
  if(NOT err MATCHES "defringe: [^\n]*${reason}")
    message(FATAL_ERROR "${name}: no line 'defringe: ...${reason}' on standard error:\n${err}")
  endif()
  foreach(file ${absent})
    if(EXISTS "${file}")
      message(FATAL_ERROR "${name}: ${file} exists after a failed run")
    endif()
    get_filename_component(folder "${file}" DIRECTORY)
    file(GLOB leftovers LIST_DIRECTORIES false "${folder}/.*defringe-*.tmp")
    if(leftovers)
      message(FATAL_ERROR "${name}: temporary files left: ${leftovers}")
    endif()
  endforeach()
endfunction()

set(tool "${DEFRINGE}" "${WORK}/in.tif")

expect_refusal(folder_missing 1 "No such file or directory" "${tool};-o;${WORK}/missing/out.tif"
  "${WORK}/missing/out.tif")
expect_refusal(parent_is_a_file 1 "Not a directory" "${tool};-o;${WORK}/in.tif/out.tif" "")
expect_refusal(folder_cannot_be_made 1 "cannot" "${tool};-o;/proc/defringe-reliability/out.tif"
  "/proc/defringe-reliability/out.tif")
expect_refusal(file_cannot_be_made 1 "cannot create" "${tool};-o;/proc/defringe-reliability.tif"
  "/proc/defringe-reliability.tif")
expect_refusal(output_folder_cannot_be_made 1 "cannot create" "${tool};-d;/proc/defringe-reliability" "")
file(MAKE_DIRECTORY "${WORK}/folder.tif")
expect_refusal(output_is_a_folder 2 "is a folder" "${tool};-o;${WORK}/folder.tif" "")

# A full disk, as the file-size limit makes it: the uncompressed page is
# 360 000 bytes, the limit at most 8 KiB.
file(MAKE_DIRECTORY "${WORK}/full")
expect_refusal(disk_full 1 "write error"
  "sh;-c;trap '' XFSZ && ulimit -f 8 && exec \"$@\";sh;${tool};-o;${WORK}/full/out.tif;--compression;none"
  "${WORK}/full/out.tif")
# The same with a folder of outputs and a report beside them.
expect_refusal(disk_full_folder 1 "write error"
  "sh;-c;trap '' XFSZ && ulimit -f 8 && exec \"$@\";sh;${tool};-d;${WORK}/full;--compression;none;--report;${WORK}/full/report.json"
  "${WORK}/full/in.tif")

# A file that is in place stays as it was when the replacement fails.
file(WRITE "${WORK}/full/kept.tif" "not replaced")
expect_refusal(disk_full_replacing 1 "write error"
  "sh;-c;trap '' XFSZ && ulimit -f 8 && exec \"$@\";sh;${tool};-o;${WORK}/full/kept.tif;--overwrite;--compression;none"
  "")
file(READ "${WORK}/full/kept.tif" kept)
if(NOT kept STREQUAL "not replaced")
  message(FATAL_ERROR "disk_full_replacing: the existing file was changed")
endif()
file(GLOB leftovers LIST_DIRECTORIES false "${WORK}/full/.*defringe-*.tmp")
if(leftovers)
  message(FATAL_ERROR "disk_full_replacing: temporary files left: ${leftovers}")
endif()

# The host's SaveBitmap on a full disk and on a device: a file that was
# there keeps its contents, a link stays a link, and a new file that could
# not be completed is not left behind.
if(DEFINED PLUGIN)
  set(save "${DEFRINGE};run;--plugin;${PLUGIN};${SAVE_SCRIPT}")
  set(limited "sh;-c;trap '' XFSZ && ulimit -f 8 && exec \"$@\";sh")
  file(MAKE_DIRECTORY "${WORK}/save")
  expect_refusal(save_new_file_disk_full 0 "File too large" "${limited};${save};${WORK}/save/new.ppm"
    "${WORK}/save/new.ppm")
  file(WRITE "${WORK}/save/kept.ppm" "not replaced")
  expect_refusal(save_replacing_disk_full 0 "File too large" "${limited};${save};${WORK}/save/kept.ppm" "")
  file(READ "${WORK}/save/kept.ppm" kept)
  if(NOT kept STREQUAL "not replaced")
    message(FATAL_ERROR "save_replacing_disk_full: the existing file was lost")
  endif()
  file(CREATE_LINK /dev/full "${WORK}/save/device.ppm" SYMBOLIC)
  expect_refusal(save_to_full_device 0 "No space left" "${save};${WORK}/save/device.ppm" "")
  if(NOT IS_SYMLINK "${WORK}/save/device.ppm")
    message(FATAL_ERROR "save_to_full_device: the link to the device was removed")
  endif()
endif()

file(REMOVE_RECURSE "${WORK}")
