# output_kinds.cmake: what the tool and the host's SaveBitmap do with each
# kind of thing under an output's name, and with runs that are stopped.
#
#   cmake -DDEFRINGE=... -DPLUGIN=... -DSAVE_SCRIPT=save_refused.lua
#         -DSAVE_OK_SCRIPT=save_ok.lua -DWORK=scratch-folder -P output_kinds.cmake
#
# Only a regular file is ever replaced: a FIFO or a character device is
# written into, as cp does; a folder, a socket or a block device is refused;
# a link is followed and kept (--in-place on a link filters the file it
# points to). Names as long as the file system allows work (the temporary
# name is short). A file-size limit and SIGHUP are failures that clean up,
# and a later run removes the temporary files that a killed run left.
# Device nodes of our own are made in the scratch folder when the tests run
# as the superuser, so that a fault could never replace one of the system's.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run name)  # run(NAME ARGS...): sets `status`, `out` and `err` in the caller
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE s OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(status "${s}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(require name message)  # require(NAME MESSAGE CONDITION...)
  if(NOT (${ARGN}))
    message(FATAL_ERROR "${name}: ${message}")
  endif()
endfunction()

function(expect name expected_status reason)  # after run(): status and stderr
  if(NOT status STREQUAL "${expected_status}")
    message(FATAL_ERROR "${name}: exit status ${status}, expected ${expected_status}\n${err}")
  endif()
  if(NOT reason STREQUAL "" AND NOT err MATCHES "${reason}")
    message(FATAL_ERROR "${name}: standard error does not match '${reason}':\n${err}")
  endif()
endfunction()

# Whether `path` is of `kind` (a test(1) letter: p FIFO, c character, b
# block, S socket, L link, f regular, d folder).
function(is_kind result kind path)
  execute_process(COMMAND test -${kind} "${path}" RESULT_VARIABLE s)
  if(s EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(no_leftovers name folder)
  file(GLOB leftovers LIST_DIRECTORIES false "${folder}/.*defringe-*.tmp")
  require(${name} "temporary files left: ${leftovers}" NOT leftovers)
endfunction()

run(make_input "${DEFRINGE}" sample -o "${WORK}/in.ppm" --size 300x200 --dpi 300)
expect(make_input 0 "")
run(reference "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/reference.ppm" -q)
expect(reference 0 "")
file(SHA256 "${WORK}/reference.ppm" reference)
file(SHA256 "${WORK}/in.ppm" original)
require(reference "the sample has nothing to filter" NOT reference STREQUAL original)

# ---- Kinds of things under the output's name ------------------------------
# A FIFO: written straight into, while a reader takes what comes.
execute_process(COMMAND mkfifo "${WORK}/pipe")
# (No semicolons in these scripts: CMake would cut its lists there.)
run(fifo sh -c "cat \"$1\" > \"$2\" &\n\"$3\" \"$4\" -o \"$1\" --format pnm --overwrite -q\ns=$?\nwait\nexit $s"
  sh "${WORK}/pipe" "${WORK}/from_pipe.ppm" "${DEFRINGE}" "${WORK}/in.ppm")
expect(fifo 0 "")
file(SHA256 "${WORK}/from_pipe.ppm" piped)
require(fifo "the reader did not get the cleaned scan" piped STREQUAL reference)
is_kind(still_fifo p "${WORK}/pipe")
require(fifo "the FIFO was replaced" still_fifo)
run(fifo_unasked "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/pipe" --format pnm)
expect(fifo_unasked 1 "exists; use --overwrite")

# A character device: our own null device as the superuser, else the
# system's (which an ordinary user cannot replace anyway).
set(null /dev/null)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(uid STREQUAL "0")
  execute_process(COMMAND mknod "${WORK}/null" c 1 3 RESULT_VARIABLE made)
  if(made EQUAL 0)
    set(null "${WORK}/null")
  endif()
  execute_process(COMMAND mknod "${WORK}/block" b 7 250 RESULT_VARIABLE made_block)
endif()
run(character_device "${DEFRINGE}" "${WORK}/in.ppm" -o "${null}" --format pnm --overwrite -q)
expect(character_device 0 "")
is_kind(still_device c "${null}")
require(character_device "${null} is no longer a character device" still_device)
# TIFF seeks back to write its directory: refused before the work.
run(character_device_tiff "${DEFRINGE}" "${WORK}/in.ppm" -o "${null}" --format tiff --overwrite)
expect(character_device_tiff 1 "TIFF needs a regular file")

file(MAKE_DIRECTORY "${WORK}/folder.ppm")
run(folder "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/folder.ppm" --overwrite)
expect(folder 2 "is a[^a-z]*folder")
is_kind(still_folder d "${WORK}/folder.ppm")
require(folder "the folder was replaced" still_folder)

if(made_block EQUAL 0)
  run(block_device "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/block" --format pnm --overwrite)
  expect(block_device 1 "is a block device")
  is_kind(still_block b "${WORK}/block")
  require(block_device "the block device node was replaced" still_block)
endif()

# A socket, where the system has a program to make one.
find_program(PYTHON3 python3)
if(PYTHON3)
  execute_process(COMMAND ${PYTHON3} -c
    "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "${WORK}/socket"
    RESULT_VARIABLE made_socket)
  if(made_socket EQUAL 0)
    run(socket "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/socket" --format pnm --overwrite)
    expect(socket 1 "is a socket")
    is_kind(still_socket S "${WORK}/socket")
    require(socket "the socket was replaced" still_socket)
  endif()
endif()

# --in-place on a link: the file it points to is filtered, the link stays.
file(MAKE_DIRECTORY "${WORK}/real")
file(COPY_FILE "${WORK}/in.ppm" "${WORK}/real/scan.ppm")
file(CREATE_LINK "real/scan.ppm" "${WORK}/link.ppm" SYMBOLIC)
run(in_place_link "${DEFRINGE}" "${WORK}/link.ppm" --in-place -q)
expect(in_place_link 0 "")
require(in_place_link "the link was replaced by a file" IS_SYMLINK ${WORK}/link.ppm)
file(SHA256 "${WORK}/real/scan.ppm" filtered)
require(in_place_link "the file behind the link was not filtered" filtered STREQUAL reference)
no_leftovers(in_place_link "${WORK}/real")

# ---- Long names: the temporary name is short --------------------------------
string(REPEAT "n" 240 long)
run(long_name "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/${long}.ppm" -q)
expect(long_name 0 "")
run(long_name_replaced "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/${long}.ppm" --overwrite -q)
expect(long_name_replaced 0 "")
run(long_name_saved "${DEFRINGE}" run --plugin "${PLUGIN}" "${SAVE_OK_SCRIPT}" "${WORK}/${long}.pgm")
expect(long_name_saved 0 "")
require(long_name_saved "SaveBitmap did not write the file" EXISTS ${WORK}/${long}.pgm)
no_leftovers(long_names "${WORK}")

# ---- SaveBitmap writes PNM names only ----------------------------------------
run(save_png "${DEFRINGE}" run --plugin "${PLUGIN}" "${SAVE_SCRIPT}" "${WORK}/scan.png")
expect(save_png 0 "scan.png: SaveBitmap writes binary PNM only")
require(save_png "a file was made" NOT EXISTS ${WORK}/scan.png)

# ---- A file-size limit without the signal ignored: a write error --------------
file(MAKE_DIRECTORY "${WORK}/full")
file(WRITE "${WORK}/full/kept.ppm" "not replaced")
run(file_size_limit sh -c "ulimit -f 8 && exec \"$@\"" sh
  "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/full/kept.ppm" --overwrite)
expect(file_size_limit 1 "defringe: [^\n]*write error: File too large")
file(READ "${WORK}/full/kept.ppm" kept)
require(file_size_limit "the existing file was changed" kept STREQUAL "not replaced")
run(file_size_limit_save sh -c "ulimit -f 8 && exec \"$@\"" sh
  "${DEFRINGE}" run --plugin "${PLUGIN}" "${SAVE_SCRIPT}" "${WORK}/full/kept.ppm")
expect(file_size_limit_save 0 "File too large")
file(READ "${WORK}/full/kept.ppm" kept)
require(file_size_limit_save "SaveBitmap changed the file" kept STREQUAL "not replaced")
no_leftovers(file_size_limit "${WORK}/full")

# ---- SIGHUP stops the run like Ctrl-C: no output, no temporary file -----------
run(make_big "${DEFRINGE}" sample -o "${WORK}/big.tif" --size 2480x3508 --dpi 300)
expect(make_big 0 "")
file(MAKE_DIRECTORY "${WORK}/hup")
run(hangup sh -c "\"$1\" \"$2\" -o \"$3\" --jobs 1 --png-level 9 &\np=$!\nsleep 1\nkill -HUP $p\nwait $p"
  sh "${DEFRINGE}" "${WORK}/big.tif" "${WORK}/hup/out.png")
expect(hangup 130 "")
require(hangup "a partial output was left" NOT EXISTS ${WORK}/hup/out.png)
no_leftovers(hangup "${WORK}/hup")

# ---- Stale temporary files: a dead run's go, a live process's stay -------------
file(MAKE_DIRECTORY "${WORK}/stale")
file(WRITE "${WORK}/stale/.defringe-4194303-0123abcd.tmp" "left by a killed run")
file(WRITE "${WORK}/stale/.defringe-1-0123abcd.tmp" "held by a live process")
run(stale "${DEFRINGE}" "${WORK}/in.ppm" -o "${WORK}/stale/out.ppm" -q)
expect(stale 0 "")
require(stale "the stale file is still there" NOT EXISTS ${WORK}/stale/.defringe-4194303-0123abcd.tmp)
require(stale "a live process's file was removed" EXISTS ${WORK}/stale/.defringe-1-0123abcd.tmp)

file(REMOVE_RECURSE "${WORK}")
