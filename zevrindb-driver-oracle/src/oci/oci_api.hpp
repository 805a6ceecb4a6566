/*
 * Describes Oracle's client library to the compiler as plain constants, scalar aliases and
 * function-pointer types, so this header needs none of Oracle's own headers. EntryPoints gathers
 * one pointer per function and starts out all null, so a pointer has to be filled in before it is
 * called through. Because handles are void*, the compiler cannot catch a mixed-up argument: the
 * handle type code passed beside a handle must match what it points to.
 */
#pragma once

// The OCI entry points and constants thick mode calls, declared here from
// Oracle's public Call Interface reference (handle and attribute functions,
// OCILogon2, statement prepare/execute/fetch, OCIErrorGet, OCIBreak). Handles
// are opaque to us, so they are plain pointers.

#include <cstddef>
#include <cstdint>

namespace zevrindb::driver_oracle::oci::api {

using sword = std::int32_t;
using sb4 = std::int32_t;
using ub4 = std::uint32_t;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using text = unsigned char;

// Both 0 and 1 mean the call did its work; 1 adds a diagnostic to read through ErrorGet, so
// testing for kSuccess alone would turn warnings into failures.
inline constexpr sword kSuccess = 0;
inline constexpr sword kSuccessWithInfo = 1;
// Marks the end of a fetch, not a failure. A multi-row fetch can return it together with a last,
// partly filled batch.
inline constexpr sword kNoData = 100;

inline constexpr ub4 kDefault = 0;
inline constexpr ub4 kThreaded = 0x1;
// Goes in the language argument of StmtPrepare2, not in its mode.
inline constexpr ub4 kNativeSyntax = 1;
inline constexpr ub2 kFetchNext = 0x02;

inline constexpr ub4 kHandleEnv = 1;
inline constexpr ub4 kHandleError = 2;
inline constexpr ub4 kHandleStatement = 4;

// Passed as the handle type to AttrGet for a column parameter obtained from ParamGet.
inline constexpr ub4 kDescriptorParam = 53;  // OCI_DTYPE_PARAM

// Attribute numbers are unique only per handle type: 9 is kAttrRowCount on a statement but
// kAttrSchemaName on a column parameter.
inline constexpr ub4 kAttrParamCount = 18;
inline constexpr ub4 kAttrRowCount = 9;
inline constexpr ub4 kAttrPrefetchRows = 11;
// Column parameter attributes.
inline constexpr ub4 kAttrDataSize = 1;
inline constexpr ub4 kAttrDataType = 2;
// Text attributes come back as a pointer plus a length, without a terminator to rely on.
inline constexpr ub4 kAttrName = 4;
inline constexpr ub4 kAttrPrecision = 5;
inline constexpr ub4 kAttrScale = 6;
inline constexpr ub4 kAttrTypeName = 8;
inline constexpr ub4 kAttrSchemaName = 9;
inline constexpr ub4 kAttrFsPrecision = 16;
inline constexpr ub4 kAttrLfPrecision = 17;
inline constexpr ub4 kAttrCharsetForm = 32;
inline constexpr ub4 kAttrCharSize = 286;
// One byte wide like the attribute itself; it tells national character columns from ordinary ones
// that report the same type code.
inline constexpr std::uint8_t kCharsetFormNchar = 2;  // SQLCS_NCHAR

// The buffer size counts the terminator, so ten single-byte characters need 11 bytes.
inline constexpr ub2 kTypeNulTerminatedString = 5;  // SQLT_STR
inline constexpr ub2 kTypeBinary = 23;              // SQLT_BIN

// External type codes a column parameter reports (SQLT_*).
inline constexpr ub2 kSqltChr = 1, kSqltNum = 2, kSqltLng = 8, kSqltDat = 12, kSqltBin = 23, kSqltLbi = 24,
                     kSqltAfc = 96, kSqltIbfloat = 100, kSqltIbdouble = 101, kSqltRdd = 104, kSqltNty = 108,
                     kSqltClob = 112, kSqltBlob = 113, kSqltBfile = 114, kSqltRset = 116, kSqltJson = 119,
                     kSqltTimestamp = 187, kSqltTimestampTz = 188, kSqltIntervalYm = 189, kSqltIntervalDs = 190,
                     kSqltTimestampLtz = 232, kSqltBoolean = 252;
// A character takes up to four bytes in this set, so ten characters can need 40.
inline constexpr ub2 kCharsetAl32Utf8 = 873;

using EnvNlsCreate = sword (*)(void** env, ub4 mode, void* ctx, void* (*malocfp)(void*, std::size_t),
                               void* (*ralocfp)(void*, void*, std::size_t), void (*mfreefp)(void*, void*),
                               std::size_t extra, void** usrmem, ub2 charset, ub2 ncharset);
using HandleAlloc = sword (*)(const void* parent, void** handle, ub4 type, std::size_t extra, void** usrmem);
using HandleFree = sword (*)(void* handle, ub4 type);
using ErrorGet = sword (*)(void* handle, ub4 record, text* sqlstate, sb4* code, text* buf, ub4 bufsize, ub4 type);
using Logon2 = sword (*)(void* env, void* err, void** svc, const text* user, ub4 user_len, const text* password,
                         ub4 password_len, const text* dbname, ub4 dbname_len, ub4 mode);
using Logoff = sword (*)(void* svc, void* err);
using StmtPrepare2 = sword (*)(void* svc, void** stmt, void* err, const text* sql, ub4 sql_len, const text* key,
                               ub4 key_len, ub4 language, ub4 mode);
using StmtExecute = sword (*)(void* svc, void* stmt, void* err, ub4 iters, ub4 rowoff, const void* snap_in,
                              void* snap_out, ub4 mode);
using StmtRelease = sword (*)(void* stmt, void* err, const text* key, ub4 key_len, ub4 mode);
using AttrSet = sword (*)(void* handle, ub4 handle_type, void* value, ub4 size, ub4 attr, void* err);
using AttrGet = sword (*)(const void* handle, ub4 handle_type, void* value, ub4* size, ub4 attr, void* err);
using sb8 = std::int64_t;
using DefineByPos2 = sword (*)(void* stmt, void** define, void* err, ub4 position, void* value, sb8 value_size,
                               ub2 type, void* indicator, ub4* length, ub2* rcode, ub4 mode);
using ParamGet = sword (*)(const void* handle, ub4 handle_type, void* err, void** param, ub4 position);
using BindByPos = sword (*)(void* stmt, void** bind, void* err, ub4 position, void* value, sb4 value_size, ub2 type,
                            void* indicator, ub2* length, ub2* rcode, ub4 max_elements, ub4* elements, ub4 mode);
using StmtFetch2 = sword (*)(void* stmt, void* err, ub4 rows, ub2 orientation, sb4 offset, ub4 mode);
using Break = sword (*)(void* handle, void* err);
using TransCommit = sword (*)(void* svc, void* err, ub4 flags);

struct EntryPoints {
  EnvNlsCreate env_nls_create = nullptr;
  HandleAlloc handle_alloc = nullptr;
  HandleFree handle_free = nullptr;
  // Records are numbered from 1; asking for successive ones ends with kNoData.
  ErrorGet error_get = nullptr;
  Logon2 logon2 = nullptr;
  Logoff logoff = nullptr;
  // A statement obtained here is given back through stmt_release, not handle_free.
  StmtPrepare2 stmt_prepare2 = nullptr;
  StmtExecute stmt_execute = nullptr;
  StmtRelease stmt_release = nullptr;
  AttrGet attr_get = nullptr;
  AttrSet attr_set = nullptr;
  // Lengths here are ub4 and the value size sb8, while bind_by_pos uses ub2 and sb4, so the length
  // arrays are not interchangeable.
  DefineByPos2 define_by_pos2 = nullptr;
  StmtFetch2 stmt_fetch2 = nullptr;
  ParamGet param_get = nullptr;
  BindByPos bind_by_pos = nullptr;
  // Meant to be called from another thread while a call on the same connection is still running.
  Break break_call = nullptr;
  TransCommit trans_commit = nullptr;
};

}  // namespace zevrindb::driver_oracle::oci::api
