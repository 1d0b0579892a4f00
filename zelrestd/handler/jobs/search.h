// The job search language of the LSF mode (user == bob && mem > 4) translated into a query of
// the Elasticsearch query language over the job index's documents. The translation is a plain
// scan, not a grammar: "&&" splits first, so "||" binds tighter; parentheses mean nothing; a
// field outside the table matches every document.
#pragma once

#include "error/error.h"
#include "json/bind.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::job {

// The document field that a search field names, or null for a name outside the table.
const char *fieldMapping(std::string_view searchField);

// The query node as compact JSON text.
Expected<std::string> convertToESQuery(std::string_view search);

Expected<json::Json> parseQuery(std::string_view text);
Expected<json::Json> parseLogicalQuery(std::string_view text, std::string_view op);
std::vector<std::string> splitPreservingQuotes(std::string_view text, std::string_view sep);
Expected<json::Json> parseComparison(std::string_view text);
// The first position of op outside quotes, or -1.
long findOperatorPosition(std::string_view text, std::string_view op);
Expected<json::Json> parseArithmeticComparison(std::string_view fieldExpr, std::string_view op,
                                               std::string_view value);
// A local date (2024/05/01 or 2024-05-01, optionally with a time 9, 09:30 or 09:30:15) as
// seconds since the epoch.
Expected<int64_t> convertTimeFormat(std::string_view text);
// A number, true, false, or else the text itself.
json::Json parseValue(std::string_view text);

// A decimal integer with an optional sign that fits 64 bits, no blanks allowed.
bool parseDecimal(std::string_view text, int64_t &out);

} // namespace zel::job
