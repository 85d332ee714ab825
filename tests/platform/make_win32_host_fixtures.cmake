# Host files Wine cannot make itself, made afresh before every test run: a pipe and a link to a
# device, named like installer files.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/special)
file(WRITE ${DIR}/special/Pelkyn_real.exe "MZ")
file(CREATE_LINK /dev/zero ${DIR}/special/Pelkyn_zero.exe SYMBOLIC)
execute_process(COMMAND mkfifo ${DIR}/special/Pelkyn_fifo.exe)
