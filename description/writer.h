// The description writer: an EDescription tree as text
// (EDescription::WriteDescription), and the two escapings it uses.
//
// Output form, one line per element, text node and comment, each line ended
// by CR LF (0x0D 0x0A):
//
//   krtDescriptionWriteXmlDeclaration (2)
//            '<?xml version="1.0" encoding="NAME"?>' CR LF first, converted
//            like every line (ASCII bytes, or UTF-16 units for UTF-16), then
//            as krtDescriptionWriteXml (0)
//   element  indent tabs, '<' tag, ' name="value"' per attribute in table
//            order, then '/>' (no children), '>' text '</' tag '>' (a single
//            one-line text child), or '>' with the children one tab deeper
//            and a closing line '</' tag '>'
//   text     indent tabs and the text-escaped contents
//   comment  indent tabs, '<' and the contents (which carry '!--' .. '-->')
//
// Attributes are wrapped before 80 columns: when line length + value length
// + name length + 4 >= 80 - indent (UTF-16 units, a tab counting one), the
// line is ended and the next starts with the indent tabs and one blank.
// Attribute values use the text escaping without line breaks in
// krtDescriptionWriteXml, the backslash escaping in every other mode
// (krtDescriptionWriteDialect). Every line is built in UTF-16 and
// converted as a whole into the chosen encoding.
#pragma once
#include "foundation/string/string.h"

// Text escaping: '<' '>' '"' '&' as "&lt;" "&gt;" "&quot;" "&amp;"; every
// unit 0x00..0x20 as "&#N;" (decimal); after the reference of a line feed
// that is not the last unit, CR LF and `lineBreakIndent` tabs when that is 0
// or more. Appends to `out`.
void krtEscapeDescriptionText(EWideString& out, const EWideString& text, int lineBreakIndent);

// Backslash escaping of the description dialect: \" \' \\ \n \r \t, other
// units 0x00..0x1F as \xHH (upper case; \x0HH when a hexadecimal digit
// follows, so that a reader taking up to three digits stops in place).
// Appends to `out`.
void krtEscapeDescriptionBackslash(EWideString& out, const EWideString& text);
