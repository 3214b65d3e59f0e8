# Writes INPUT as the zero-terminated array battct_demo_script into OUTPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n\t" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from demo.scn.\n#pragma once\ninline constexpr char battct_demo_script[] = {\n\t${bytes}0x00};\n")
