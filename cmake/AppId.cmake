# One application id, in reverse-DNS form from the maker's web address: it names the desktop
# entry, the metadata, the icon and the window's class.
if(NOT BREVONA_APP_ID)
  set(host "")
  if(BREVONA_MAKER_URL MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/:?#]+)")
    string(TOLOWER "${CMAKE_MATCH_1}" host)
  endif()
  string(REPLACE "." ";" labels "${host}")
  list(REVERSE labels)
  list(FILTER labels EXCLUDE REGEX "^(www|)$")
  list(LENGTH labels n)
  if(n LESS 2)
    set(labels "org;brevona;app") # no usable address: a neutral id
  endif()
  list(GET labels -1 last)
  if(NOT last STREQUAL "brevona")
    list(APPEND labels "brevona")
  endif()
  list(JOIN labels "." id)
  string(REGEX REPLACE "[^a-z0-9._]" "_" id "${id}")
  set(BREVONA_APP_ID "${id}" CACHE STRING "Application id (reverse-DNS)")
endif()

