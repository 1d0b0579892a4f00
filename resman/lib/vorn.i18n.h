// vorn.i18n.h: the message catalogue and time texts.
#pragma once

#include "lib.export.h"

#include <ctime>

// Shared by the services and the commands. Texts live in static buffers that the next
// call of the same function overwrites.

// Marks the layer as started; the module id is kept for the callers' symmetry. Returns 0.
VN_EXPORT int _i18n_init(int modId);
// Ends the layer. Returns 0.
VN_EXPORT int _i18n_end(int catId);
// Has no effect on any output; kept so that callers can prepare the time texts.
VN_EXPORT void _i18n_ctime_init(int catId);
// The local time of *t in an 80-byte buffer, after the ctime text, by formatId: 1 no
// newline, 2 no weekday and no newline, 3 weekday to seconds, 4 month to minutes,
// 5 "mm/dd/yyyy", 6 "hh:mm:ss", anything else the whole ctime text with its newline.
// An unrepresentable time gives "".
VN_EXPORT char *_i18n_ctime(int catId, int formatId, const time_t *t);
// The formatted text in a 1024-byte buffer; a longer text is cut.
VN_EXPORT char *_i18n_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The module ids of _i18n_init.
enum vnI18nModule { I18N_MOD_CMD = 1, I18N_MOD_SERVICE = 2 };
