# Hardening of the programs we install, as a distribution builds them and as
# the filter is built: stack protector, fortified library calls where the
# build optimises (they need it), x86 control-flow protection when the
# compiler has it, a position-independent executable, full RELRO with
# BIND_NOW and a non-executable stack.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_cxx_compiler_flag(-fcf-protection=full TGA_HAVE_CF_PROTECTION)
check_pie_supported(LANGUAGES CXX)

# The compiler's share: the stack protector's __stack_chk_fail and the
# fortified routines come from libc, so no library is added.
function(tga_harden_compile target)
  target_compile_options(${target} PRIVATE -fstack-protector-strong
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
    $<$<BOOL:${TGA_HAVE_CF_PROTECTION}>:-fcf-protection=full>)
endfunction()

# The linker's share, for a program or a shared library.
function(tga_harden_link target)
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endfunction()

# For a program and the static libraries linked into it: position-independent too.
function(tga_harden_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tga_harden_compile(${target})
endfunction()

# The whole of it for a program; tests/elf_contract_test.cpp pins the result.
function(tga_harden_program target)
  tga_harden_code(${target})
  tga_harden_link(${target})
endfunction()
