# brevona_markup_escape(<out> <value>): <value> as text inside HTML or XML, attributes included.
function(brevona_markup_escape out value)
  string(REPLACE "&" "&amp;" v "${value}")
  string(REPLACE "<" "&lt;" v "${v}")
  string(REPLACE ">" "&gt;" v "${v}")
  string(REPLACE "\"" "&quot;" v "${v}")
  set(${out} "${v}" PARENT_SCOPE)
endfunction()
