// libs.app.h: the splitters and the warning of the vn.apps reader.
#pragma once

// The value of a "key = value" line's rest: past leading "=" signs and blanks, cut at the
// first "#" (written into rest), trailing blanks kept.
char *valuestring(char *rest);
// The next blank-separated word of *line (quotes group and are dropped; a backslash before
// the quote character inside quotes is dropped), *line moved past it; null at the end. The
// word lies in a buffer of the reader's, valid until the next call.
char *nextwordinstring(char **line);
// Prints the syntax warning for a line when the reader was asked for messages.
void syntaxerror(int lineNum, const char *file);
// Reads the user's profiles under home instead of the real user's home directory (null:
// the real one again), for tests.
void vnSetAppHome_(const char *home);
