# The instrument code's reading of replies: identification fields and the
# power meter's readings and ranges. The instrument sources are compiled here
# so the fuzzer sees their coverage; the driver is a stand-in in the target,
# the toolkit the real one, running without a user interface.
set(INSTRUMENTS_SOURCE_DIR ${CMAKE_SOURCE_DIR}/instruments)
tv_fuzz(fuzz_instrument_replies
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/instruments/reply_fuzz.cpp
          ${INSTRUMENTS_SOURCE_DIR}/pm.cpp ${INSTRUMENTS_SOURCE_DIR}/pm_range.cpp ${INSTRUMENTS_SOURCE_DIR}/slot.cpp
          ${INSTRUMENTS_SOURCE_DIR}/port.cpp ${INSTRUMENTS_SOURCE_DIR}/attente.cpp
          ${INSTRUMENTS_SOURCE_DIR}/profile_format.cpp ${INSTRUMENTS_SOURCE_DIR}/profile_registry.cpp
          ${INSTRUMENTS_SOURCE_DIR}/profile_send.cpp ${INSTRUMENTS_SOURCE_DIR}/builtin_profiles.cpp
          ${INSTRUMENTS_SOURCE_DIR}/confirm.cpp
          ${INSTRUMENTS_SOURCE_DIR}/output_states.cpp
  LIBS tv_toolkit tv_model)
