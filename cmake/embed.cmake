# Turns INPUT into a C++ source that defines the bytes as corvane::kIndexHtml.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "#include <cstddef>\nnamespace corvane {\nextern const unsigned char kIndexHtml[];\nextern const std::size_t kIndexHtmlSize;\nconst unsigned char kIndexHtml[] = {\n${bytes}0};\nconst std::size_t kIndexHtmlSize = ${size};\n}\n")
