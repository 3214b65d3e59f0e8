# Writes the bytes of INPUT into the header OUTPUT as the std::string_view
# NAME (its array NAME_bytes is zero-terminated besides).
get_filename_component(input_name ${INPUT} NAME)
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REPEAT "'....'," 12 row)
string(REGEX REPLACE "(${row})" "\\1\n\t" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${input_name}.
#pragma once
#include <string_view>
inline constexpr char ${NAME}_bytes[] = {
	${bytes}'\\0'};
inline constexpr std::string_view ${NAME}(${NAME}_bytes, ${size});
")
