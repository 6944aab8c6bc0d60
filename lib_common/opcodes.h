/*
 * Gives the request codes symbolic int16 constants. They come in two groups: a macro list of code
 * and name pairs, which an including file can expand in its own way, and plain constants after it
 * for codes without a printed name. The expansion below turns the list into constants, so a number
 * and its name are written once, and a table built from the same list cannot drift from them. A
 * new code belongs in just one group, and that choice decides whether logs can show its name. A
 * receiver needs the connection kind as well as the number, since 250 has two meanings.
 */
#pragma once

#include <cstdint>

// Request codes of every protocol (data port, monitor, audit, lock server). A request starts with its int16
// code; the same number can mean different things on different connection kinds, so one list serves them all.

// Codes with a printed name: GetOpName (lib_common/codenames.h) returns the text of the name given here.
#define VANDREL_NAMED_OPCODES(X)                                                                             \
    X(1, OP_STRCMTCTL)                                                                                       \
    X(2, OP_ENDCMTCTL)                                                                                       \
    X(3, OP_COMMIT)                                                                                          \
    X(4, OP_ROLLBACK)                                                                                        \
    X(5, OP_CREATEFILE)                                                                                      \
    X(6, OP_DELETEFILE)                                                                                      \
    X(7, OP_CANOPEN)                                                                                         \
    X(8, OP_OPEN)                                                                                            \
    X(9, OP_QUERY)                                                                                           \
    X(10, OP_CREATEINDEX)                                                                                    \
    X(11, OP_CLOSE)                                                                                          \
    X(13, OP_SETKEY)                                                                                         \
    X(19, OP_LOCK)                                                                                           \
    X(20, OP_UNLOCK)                                                                                         \
    X(21, OP_WRITE)                                                                                          \
    X(22, OP_UPDATE)                                                                                         \
    X(23, OP_DELETE)                                                                                         \
    X(24, OP_RECALL)                                                                                         \
    X(25, OP_PACK)                                                                                           \
    X(26, OP_CLEAR)                                                                                          \
    X(28, OP_SEEK)                                                                                           \
    X(29, OP_GO)                                                                                             \
    X(30, OP_SKIP)                                                                                           \
    X(31, OP_FIRST)                                                                                          \
    X(32, OP_LAST)                                                                                           \
    X(33, OP_FILTER)                                                                                         \
    X(34, OP_SETFIELDMAP)                                                                                    \
    X(35, OP_BLOBREAD)                                                                                       \
    X(36, OP_BLOBWRITE)                                                                                      \
    X(37, OP_REFRESHFILE)                                                                                    \
    X(38, OP_SPEXIST)                                                                                        \
    X(40, OP_SETDUMMY)                                                                                       \
    X(42, OP_INTERNALF)                                                                                      \
    X(43, OP_GETERROR)                                                                                       \
    X(44, OP_SETDELEON)                                                                                      \
    X(45, OP_SQLEXEC)                                                                                        \
    X(46, OP_SPEXEC)                                                                                         \
    X(47, OP_ALTERFILE)                                                                                      \
    X(48, OP_SETPARAM)                                                                                       \
    X(49, OP_UNIQUE)                                                                                         \
    X(51, OP_FLOCK)                                                                                          \
    X(52, OP_FUNLOCK)                                                                                        \
    X(53, OP_VLOCK)                                                                                          \
    X(54, OP_VUNLOCK)                                                                                        \
    X(55, OP_NEXTRECNO)                                                                                      \
    X(56, OP_SETRECCOUNT)                                                                                    \
    X(57, OP_SOFTFLUSH)                                                                                      \
    X(58, OP_ISVLOCK)                                                                                        \
    X(63, OP_JUSTCLOSE)                                                                                      \
    X(64, OP_INFO)                                                                                           \
    X(66, OP_STARTTRACE)                                                                                     \
    X(67, OP_STOPTRACE)                                                                                      \
    X(68, OP_TRACECOUNT)                                                                                     \
    X(69, OP_GETTRACE)                                                                                       \
    X(70, OP_KILLUSER)                                                                                       \
    X(71, OP_READLOG)                                                                                        \
    X(72, OP_CLEARLOG)                                                                                       \
    X(73, OP_READINISTR)                                                                                     \
    X(74, OP_WRITEINISTR)                                                                                    \
    X(77, OP_DELSECTION)                                                                                     \
    X(78, OP_READINIINT)                                                                                     \
    X(79, OP_WRITEINIINT)                                                                                    \
    X(81, OP_LOCKINFO)                                                                                       \
    X(82, OP_SET_CONNECTION_ENABLE)                                                                          \
    X(83, OP_IS_CONNECTION_ENABLED)                                                                          \
    X(87, OP_GETSID)                                                                                         \
    X(89, OP_FILTEREX)                                                                                       \
    X(92, OP_SQLPREPARE)                                                                                     \
    X(93, OP_SQLBIND)                                                                                        \
    X(94, OP_SQLFREE)                                                                                        \
    X(95, OP_GETDBSID)                                                                                       \
    X(96, OP_WRITEAUDIT)                                                                                     \
    X(97, OP_AUDITSTATS)                                                                                     \
    X(98, OP_AUDITGETCFG)                                                                                    \
    X(99, OP_AUDITSETCFG)                                                                                    \
    X(100, OP_AUDITUSER)                                                                                     \
    X(118, OP_GETOPEN)                                                                                       \
    X(119, OP_SOFTLOCK)                                                                                      \
    X(120, OP_MULTLOCK)                                                                                      \
    X(121, OP_GETLASTREC)                                                                                    \
    X(122, OP_SETOPEN)                                                                                       \
    X(123, OP_SETCLOSE)                                                                                      \
    X(124, OP_SETOWNERINFO)                                                                                  \
    X(126, OP_GETLOCATION)                                                                                   \
    X(127, OP_SETCACHELOC)                                                                                   \
    X(128, OP_GETDIAGINFO)                                                                                   \
    X(129, OP_GETDIAGLOG)                                                                                    \
    X(137, OP_GETINFO)                                                                                       \
    X(138, OP_PING)                                                                                          \
    X(139, OP_GETIO)                                                                                         \
    X(140, OP_GETOBJECT)                                                                                     \
    X(141, OP_GETNOTIFY)                                                                                     \
    X(142, OP_CHECKUP)                                                                                       \
    X(143, OP_BLOBREAD2)                                                                                     \
    X(144, OP_GETDRIVERS)                                                                                    \
    X(145, OP_LOCKSTATS)                                                                                     \
    X(147, OP_CONNSETUP)                                                                                     \
    X(148, OP_LOADLOCKS)                                                                                     \
    X(149, OP_SAVELOCKS)                                                                                     \
    X(150, OP_LOCKCOMMAND)                                                                                   \
    X(151, OP_SETLOCATION)                                                                                   \
    X(152, OP_CLEARLOCATION)                                                                                 \
    X(156, OP_SETTHREADIDORI)                                                                                \
    X(157, OP_SQLTOARR)                                                                                      \
    X(160, OP_WRITE2)                                                                                        \
    X(161, OP_SKIPEX)                                                                                        \
    X(162, OP_CREATEVINDEX)                                                                                  \
    X(163, OP_DELETEINDEX)                                                                                   \
    X(164, OP_SETDELETED)                                                                                    \
    X(165, OP_SQLREPLAY)                                                                                     \
    X(166, OP_LCKGETSTRUCT)                                                                                  \
    X(167, OP_LCKSETSTRUCT)                                                                                  \
    X(168, OP_LCKFREETABLESTRUCT)                                                                            \
    X(169, OP_ISVIEW)                                                                                        \
    X(170, OP_VIEWONE)                                                                                       \
    X(171, OP_VIEWMULTI)                                                                                     \
    X(172, OP_VIEWSTRUCT)                                                                                    \
    X(173, OP_VIEW2DB)                                                                                       \
    X(174, OP_VIEWRENAME)                                                                                    \
    X(175, OP_STRUCT)                                                                                        \
    X(240, OP_BUILD)                                                                                         \
    X(241, OP_BUILD2)                                                                                        \
    X(242, OP_SEEK2)                                                                                         \
    X(244, OP_SQLEXEC2)                                                                                      \
    X(245, OP_QUERY2)                                                                                        \
    X(246, OP_VERSION)                                                                                       \
    X(247, OP_HASVIEW)                                                                                       \
    X(248, OP_DBINSERT)                                                                                      \
    X(249, OP_SECLEVEL)                                                                                      \
    X(254, OP_DISCONNECT)                                                                                    \
    X(255, OP_NULL)

namespace vandrel {

// Turns one list entry into one constant: X(9, OP_QUERY) becomes "inline constexpr std::int16_t
// OP_QUERY = 9;". The semicolon is part of the macro, because the list puts nothing between its
// entries. With inline, the header can be included in many source files and still define each
// constant once for the whole program. A code has to fit a signed 16-bit number, so 32767 is the
// limit; the highest in use is 255.
#define VANDREL_DEFINE_OPCODE(code, name) inline constexpr std::int16_t name = code;
// The whole list expands on this one line, inside the namespace, so a compiler message about a bad
// entry may point here as well as at the entry. A name entered twice stops the build as a
// redefinition, but a number entered twice under different names does not, so check new numbers by
// hand. In the list, each entry but the last needs its closing backslash; without one the macro
// ends early and the entries below it become stray code. The helper macro is dropped afterwards,
// while the list itself stays defined for other expansions.
VANDREL_NAMED_OPCODES(VANDREL_DEFINE_OPCODE)
#undef VANDREL_DEFINE_OPCODE

// Codes that the protocols use without a printed name: traces, statistics and log lines show them as
// "OP_UNKNOWN". The constants are named after their handlers.

// Data port.
inline constexpr std::int16_t OP_SETCONFIG = 155;  // session setting
// Shares 250 with OP_AUTHENTICATE of the monitor port, so the number alone does not tell which
// request arrived; the connection kind has to be known first. A switch with both constants as case
// labels does not compile, since the labels would be equal, so the two protocols need separate
// switches.
inline constexpr std::int16_t OP_CHECKADMIN = 250; // administrator check
// To give this code a printed name, move it into the list as X(251, OP_CONFIG) and delete this
// line in the same step: with both in place the constant would be defined twice in one namespace
// and the build would stop. The number is free there, as the list goes from 249 straight to 254.
inline constexpr std::int16_t OP_CONFIG = 251;     // configuration command
// Ends the run 250 to 252 of the data port; 253 has no constant in this header. Before taking a
// number for a new request, look through the list and through the sections below it, because the
// compiler reports a reused name but accepts a reused number.
inline constexpr std::int16_t OP_SETCACHE = 252;   // client-cache notification switch

// Monitor port.
inline constexpr std::int16_t OP_DIAGMISCINFO = 130;
// The codes 130 to 133 lie in the list's gap between OP_GETDIAGLOG (129) and OP_GETINFO (137), and
// 134 to 136 have no constant here. None of the four is in the list, so a table generated from it
// has no entry for them and needs a fallback for unknown numbers.
inline constexpr std::int16_t OP_READCONFIGFILE = 131;
// Not to be confused with OP_WRITEINISTR (74), which is in the list, or with OP_CONFIG (251),
// which belongs to the data port. The three are separate numbers, so a handler or permission check
// written for one of them does not cover the others.
inline constexpr std::int16_t OP_WRITECONFIGFILE = 132;
// The type is also the width on the wire: a request starts with two bytes of code. Arithmetic on
// such a constant, even adding 0, gives an int, which is wider on common platforms, so convert the
// result back to int16 before writing it, or the fields behind it would be shifted.
inline constexpr std::int16_t OP_GETMODE = 133;
// Separate from OP_KILLUSER (70): a comparison with one does not match the other, so code that
// must treat both alike has to test for both. They also look different in a trace, where 70 has a
// printed name and 153 appears as "OP_UNKNOWN".
inline constexpr std::int16_t OP_KILLUSER2 = 153;
// Neighbouring numbers do not imply the same protocol: 153 and 154 belong to the monitor port, 155
// is the data port's OP_SETCONFIG, and 152 and 156 come from the named list. Test for single
// codes, therefore, and not for a range, when deciding which requests a connection may send.
inline constexpr std::int16_t OP_SETMONITORALL = 154;
// Equal to OP_CHECKADMIN, so a test such as code == OP_AUTHENTICATE is also true for the data
// port's administrator check. Use it only where the connection is already known to be a monitor
// one. Code that counts requests by number alone would add the two together.
inline constexpr std::int16_t OP_AUTHENTICATE = 250;

// Audit connections.
inline constexpr std::int16_t OP_WRITEAPPLOG = 101;
// 101 and 102 continue straight on from OP_AUDITUSER (100), the last of a run in the list that
// starts at OP_WRITEAUDIT (96). The run is split between the two groups, so 96 to 100 print their
// names and these two do not. The numbers 103 to 117 have no constant in this header.
inline constexpr std::int16_t OP_WRITEAUDITCUSTOM = 102;

// Lock-server connections.
inline constexpr std::int16_t OP_SETUSERCNT = 125;
// The longest a lock server keeps a notification poll (OP_GETNOTIFY) waiting for a notice before it answers
// with none: a poll that stays unanswered much longer than this has lost its server.
inline constexpr int kNotifyPollWaitMs = 5000;

} // namespace vandrel
