# Fails unless the first version heading of CHANGELOG is "## [VERSION]".
file(STRINGS "${CHANGELOG}" headings REGEX "^## \\[[0-9]")
list(GET headings 0 newest)
if(NOT newest MATCHES "^## \\[${VERSION}\\]")
  message(FATAL_ERROR "the newest heading of ${CHANGELOG} is '${newest}', the project's version is ${VERSION}")
endif()
