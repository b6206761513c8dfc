// The text data-file format: the reader that fills an image from its open
// file and the writer that puts an image, or one object of it, back.
//
// A data file is a sequence of objects, Shift_JIS text, lines ending in CR LF
// (a lone LF is read as well; spaces at the start of a line are ignored):
//
//   object 1            object line: "object", one space, the id
//   status=0            field: key "=" value (the value may be empty)
//   msg=first line      a value with line feeds continues on the next line
//   <TAB>second line    behind a TAB (LF written as CR LF TAB)
//   end                 end of the object
//   object 2
//   pid=1234
//   object members      sub-list: "object", one space, its name
//   _item=7             items
//   _item=9
//   end                 end of the sub-list
//   end
//
// Lines outside objects that do not start with the token "object" are
// ignored; a field line without "=" (or with an empty key) is ignored; a NUL
// byte cuts the rest of its line; carriage returns inside values are not
// written. Keys, ids and sub-list names are at most 63 bytes (longer ones are
// cut when read); keys come from the code and must not begin with "object"
// nor be "end".
//
// The data-file store calls these with the image whose file it opened and
// with its one read buffer of kXioBufferSize bytes, which serves the reading
// and the tail copy of a partial rewrite.
//
// Result codes: -10 out of memory, -52 no read buffer, -54 the current object
// is not the object to be written, -56 the backup copy is locked or access is
// denied, -57 the backup copy cannot be opened (or is missing while bytes
// behind the object have to come from it), -103 seek or read failed, -104
// write or tail copy failed, -109 truncation failed, -110 no object found / empty image.
#pragma once

#include <cstddef>
#include <functional>

#include "dataobj/datafile.h"

constexpr size_t kXioBufferSize = 8192;

// Asked for each object before it is written, with the object as the image's
// current object; true leaves the object out of the file. The store passes the
// record's vetoWrite; an empty function refuses nothing.
using CXioVeto = std::function<bool(CXioDataFile& image)>;

// Reads the image's file from offset 0 into the image (its objects are
// replaced; the selection is applied). onlyId: read only the object with this
// id and stop behind its end line. requiredId: the file must hold an object
// with this id, otherwise -110. A file without any object is -110 too. On
// success the cursor is on the first object. A read to the end of the file
// records in the image whether the file ends cleanly (see endsClean).
int readDataFile(CXioDataFile& image, const char* onlyId, const char* requiredId, char* buffer);

// Writes the image to its file:
//  - id null: every object from offset 0 (in sorted order when the image has
//    a sort index), then the file is cut behind them;
//  - id and append: the current object (written with this id) at the end of
//    the file; this is for an object that is not in the file yet;
//  - id without append: the current object, whose id must equal id (-54),
//    is rewritten in place; what follows it is copied from the backup copy
//    (the file as it was read), with the objects this image wrote since then
//    put back as written; then the file is cut behind.
// An empty image is -110. The veto is asked for each object written.
int writeBack(CXioDataFile& image, const char* id, bool append, const CXioVeto& veto, char* buffer);

// The loop of the writer: from the current object at the file's current
// position, every object (id null; sorted order when sorted) or only the
// current one (written with id), the veto deciding. Keeps the image's shift
// and written length.
int writeObjects(CXioDataFile& image, const char* id, const CXioVeto& veto);
