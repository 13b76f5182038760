// Internal header: the messages of the document converters, word for word.
#pragma once

#include "vesko/messages.h"  // the engine's failures: kUnknownFont, kEngineFailed

namespace vesko::messages {

// Names the same four extensions that validateFile accepts, so the two must change together.
inline constexpr const char* kWrongExtension =
    "Choose a Word (.docx), Excel (.xlsx), PowerPoint (.pptx), or TXT (.txt) file.";
// Spells out kMaxInputBytes, 5242880 = 5 * 1048576. sizeLimitMessage returns it for that limit
// only, so a new default needs a new sentence here.
inline constexpr const char* kTooLarge = "Please choose a file smaller than 5 MB.";
inline constexpr const char* kEmpty = "This file is empty.";

inline constexpr const char* kNotUtf8 = "This text file is not valid UTF-8.";

inline constexpr const char* kNotAnArchive = "This file is damaged or is not an Office document.";
// Chosen from the file's first eight bytes, before libzip opens it. They mark an OLE compound
// file, which may be either case, so the sentence names both.
inline constexpr const char* kProtected =
    "This file is protected with a password or saved in an older Office format.";
// For a real ZIP archive in which a member is marked as encrypted.
inline constexpr const char* kEncrypted = "This file is protected with a password.";
inline constexpr const char* kUnsupportedMethod =
    "This file uses a compression method that is not supported.";
// Raised on writing, when libzip refuses to add a second member of the same name.
inline constexpr const char* kDuplicateMember =
    "This file is damaged: two of its parts have the same name.";
// Used for the sizes the archive declares and again for what its members really unpack to.
inline constexpr const char* kTooLargeUnpacked = "This file is too large to convert once unpacked.";
inline constexpr const char* kTooDeep = "This file's XML is nested too deeply to convert.";
// Covers a member whose size or CRC-32 differs from the recorded one, and a header with more than
// 64 extra fields.
inline constexpr const char* kDamaged = "This file is damaged and cannot be converted.";
inline constexpr const char* kCannotWrite = "The converted file could not be written.";

inline constexpr const char* kWordMissing = "This is not a valid Word document.";
inline constexpr const char* kWordInvalidXml = "The Word document contains invalid XML.";
inline constexpr const char* kPresentationMissing = "This is not a valid PowerPoint presentation.";
inline constexpr const char* kPresentationInvalidXml =
    "The PowerPoint presentation contains invalid XML.";
inline constexpr const char* kWorkbookMissing = "This is not a valid Excel workbook.";
inline constexpr const char* kWorkbookInvalidXml = "The Excel workbook contains invalid XML.";

inline constexpr const char* kIfZawgyiFont =
    "Only text typed in Myanmar code points, such as Zawgyi, can be told from Unicode.";

inline constexpr const char* kNoLegacyFont =
    "This file has no text set in a known legacy font: choose the font it was typed in.";
inline constexpr const char* kTextNamesNoFont =
    "A text file does not name its font: choose the font it was typed in.";

// Also stands for std::length_error in runConverter.
inline constexpr const char* kOutOfMemory = "There is not enough memory to convert this file.";

}  // namespace vesko::messages
