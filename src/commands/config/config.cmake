# Embeds the official provider presets into qh_config as a generated raw string literal.
set(_qh_presets ${CMAKE_CURRENT_LIST_DIR}/official-providers.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qh_presets})
file(READ ${_qh_presets} QH_OFFICIAL_PROVIDERS_JSON)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/commands/config/official_providers.inc
  CONTENT "R\"qhpresets(@QH_OFFICIAL_PROVIDERS_JSON@)qhpresets\"\n" @ONLY)
