# brevona_embed(<target> <symbol> <file>): links the bytes of <file> into <target> with an
# assembler .incbin, so that large blobs never pass through the C++ compiler. The bytes are
# reachable as `extern "C" const unsigned char <symbol>[]` and `<symbol>_size` (a size_t).
function(brevona_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  if(WIN32)
    # PE/COFF: a read-only data section of its own, no ELF symbol types or stack note.
    file(WRITE "${asm}.in"
"    .section .rdata$${symbol},\"dr\"
    .global ${symbol}
    .balign 16
${symbol}:
    .incbin \"${abs}\"
${symbol}_end:
    .byte 0
    .global ${symbol}_size
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
")
  else()
  file(WRITE "${asm}.in"
"    .section .rodata.${symbol},\"a\",@progbits
    .global ${symbol}
    .type ${symbol}, @object
    .balign 16
${symbol}:
    .incbin \"${abs}\"
${symbol}_end:
    .byte 0
    .global ${symbol}_size
    .type ${symbol}_size, @object
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  endif()
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${abs}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
