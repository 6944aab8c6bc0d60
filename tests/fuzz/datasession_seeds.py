#!/usr/bin/env python3
# Writes the seed inputs of fuzz_datasession into tests/fuzz/datasession/: well-formed request sequences
# for the session of that target (the table CUST in work area 1, a query in work area 2), so that the fuzzer
# starts from requests that reach deep into each handler. Run it again after changing the input form or the
# stand-in's table; regression inputs found by the fuzzer live beside the seeds under names of their own.
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(HERE, "datasession")

# The request codes, by name, from the protocol's table.
OP = {}
with open(os.path.join(ROOT, "lib_common", "opcodes.h")) as f:
    for m in re.finditer(r"X\((\d+), (OP_\w+)\)|(OP_\w+) = (\d+);", f.read()):
        if m.group(1):
            OP[m.group(2)] = int(m.group(1))
        else:
            OP[m.group(3)] = int(m.group(4))

# The record image of CUST: A1_COD C6, A1_NOME C20, A1_VAL N (8 bytes), A1_DATA D8, A1_ATIVO L1, the memo
# A1_OBS (no bytes in the image), D_E_L_E_T_ C1.
RECORD_LENGTH = 44


class Session:
    def __init__(self, big_endian=False, old_build=False, generic=False):
        self.big = big_endian
        self.old = old_build
        self.flags = (1 if big_endian else 0) | (2 if old_build else 0) | (4 if generic else 0)
        self.frames = []

    def num(self, fmt, value):
        return struct.pack((">" if self.big else "<") + fmt, value)

    def frame(self, op, *fields):
        payload = self.num("h", OP[op]) + b"".join(fields)
        self.frames.append(payload)
        return self

    def short(self, v):
        return self.num("h", v)

    def int(self, v):
        return self.num("i", v)

    def double(self, v):
        return self.num("d", v)

    def recno(self, v):
        return self.num("i", v) if self.old else self.num("d", float(v))

    @staticmethod
    def text(s):
        return s.encode() + b"\0"

    @staticmethod
    def char(c):
        return bytes([c])

    def sql(self, s):
        # Current clients put the cipher flag (0: plain) before the text.
        return (b"" if self.old else b"\0") + self.text(s)

    @staticmethod
    def image(code, name, value, date=b"20240131", active=b"T"):
        img = code.ljust(6).encode() + name.ljust(20).encode() + struct.pack("<d", value) + date + active + b" "
        assert len(img) == RECORD_LENGTH
        return img

    def bytes(self):
        out = bytes([self.flags])
        for p in self.frames:
            out += struct.pack("<H", len(p)) + p
        return out


def seeds():
    s = {}

    def navigation(big=False, old=False):
        t = Session(big, old)
        t.frame("OP_FIRST", t.short(1)).frame("OP_SKIP", t.short(1), t.int(1)).frame("OP_SKIP", t.short(1), t.int(-1))
        t.frame("OP_LAST", t.short(1)).frame("OP_GO", t.short(1), t.recno(2)).frame("OP_GETLASTREC", t.short(1))
        t.frame("OP_SKIPEX", t.short(1), t.int(5)).frame("OP_SETKEY", t.short(1), t.short(1))
        t.frame("OP_SEEK2", t.short(1), t.text("C002"), t.char(1))
        t.frame("OP_SEEK", t.short(1), t.short(1), t.short(6), t.char(0), t.char(0), Session.image("C001", "", 0))
        t.frame("OP_SETKEY", t.short(1), t.short(0)).frame("OP_SKIP", t.short(1), t.int(0))
        return t

    s["navigation"] = navigation()
    s["navigation-bigendian"] = navigation(big=True)
    s["navigation-oldbuild"] = navigation(old=True)

    t = Session()
    img = Session.image("C009", "NEW", 7.5)
    t.frame("OP_WRITE", t.short(1), img).frame("OP_WRITE2", t.short(1), t.char(1), img)
    t.frame("OP_UPDATE", t.short(1), t.recno(2), Session.image("C002", "CHANGED", 3))
    t.frame("OP_SOFTFLUSH", t.short(1), t.recno(2))
    t.frame("OP_DELETE", t.short(1), t.recno(3)).frame("OP_RECALL", t.short(1), t.recno(3))
    t.frame("OP_SETDELEON", t.short(1), t.char(1)).frame("OP_SETDELETED", t.char(0)).frame("OP_GETERROR")
    s["writes"] = t

    t = Session()
    t.frame("OP_LOCK", t.short(1), t.char(0), t.recno(2)).frame("OP_UNLOCK", t.short(1), t.char(0), t.recno(2))
    t.frame("OP_LOCK", t.short(1), t.char(1), t.recno(0)).frame("OP_UNLOCK", t.short(1), t.char(1), t.recno(0))
    t.frame("OP_SOFTLOCK", t.short(1), t.recno(1)).frame("OP_MULTLOCK", t.short(1), t.text("1,2,3"))
    t.frame("OP_CLOSE", t.short(1)).frame("OP_OPEN", t.text("CUST"), t.char(1), t.char(1))
    t.frame("OP_JUSTCLOSE", t.short(1))
    s["locks"] = t

    t = Session()
    t.frame("OP_FILTER", t.short(1), t.text("A1_COD == 'C001' .AND. A1_VAL > 1"))
    t.frame("OP_FILTEREX", t.short(1), t.short(1), t.text("A1_NOME = 'NAME1'"))
    t.frame("OP_FILTER", t.short(1), t.text(""))
    t.frame("OP_SETFIELDMAP", t.short(1), t.text("A1_COD,A1_VAL"))
    memo = b"a memo text"
    t.frame("OP_BLOBWRITE", t.short(1), t.short(6), t.int(len(memo)), memo)
    t.frame("OP_BLOBREAD", t.short(1), t.short(6), t.recno(1), t.int(100))
    t.frame("OP_BLOBREAD2", t.short(1), t.short(6), t.recno(0))
    t.frame("OP_CLEAR", t.short(1)).frame("OP_PACK", t.short(1))
    s["filters-memos"] = t

    t = Session()
    t.frame("OP_STRCMTCTL").frame("OP_WRITE", t.short(1), Session.image("C010", "IN TRANSACTION", 1))
    t.frame("OP_DELETE", t.short(1), t.recno(1)).frame("OP_COMMIT").frame("OP_STRCMTCTL")
    t.frame("OP_UPDATE", t.short(1), t.recno(1), Session.image("C001", "ROLLED BACK", 1))
    t.frame("OP_ROLLBACK").frame("OP_ENDCMTCTL")
    s["transactions"] = t

    def queries(generic):
        t = Session(generic=generic)
        t.frame("OP_FIRST", t.short(2)).frame("OP_SKIP", t.short(2), t.int(1)).frame("OP_SKIPEX", t.short(2), t.int(10))
        t.frame("OP_GO", t.short(2), t.recno(1)).frame("OP_FILTER", t.short(2), t.text("AGE > 1"))
        t.frame("OP_SQLEXEC", t.sql("UPDATE CUST SET A1_NOME = 'X' WHERE R_E_C_N_O_ = 1"))
        t.frame("OP_SQLEXEC2", t.text("INSERT INTO CUST (A1_COD) VALUES (?)"), t.int(1), t.text("C011"))
        t.frame("OP_QUERY", t.sql("SELECT NAME FROM CUST WHERE AGE > 1"))
        t.frame("OP_QUERY2", t.text("SELECT NAME FROM CUST WHERE NAME = ?"), t.text("ANNE"))
        t.frame("OP_REFRESHFILE", t.text("CUST")).frame("OP_CLOSE", t.short(2))
        return t

    s["queries"] = queries(False)
    s["queries-generic"] = queries(True)

    t = Session()
    t.frame("OP_SQLPREPARE", t.text("SELECT NAME FROM CUST WHERE NAME = ?"))
    typed = b"A" + Session.text("ANNE") + b"F" + t.double(2.5) + b"E" + t.int(7) + b"T" + Session.text("20240131") + t.int(0) + t.int(0)
    typed += b"I" + t.int(3) + b"\x01\x02\x03" + b"L" + b"T"
    t.frame("OP_SQLBIND", t.short(3), t.short(6), typed).frame("OP_SQLFREE", t.short(3))
    t.frame("OP_SPEXEC", Session.text("FUZZ_PROC"), t.short(2), b"A" + Session.text("X") + b"F" + t.double(1))
    rows = b"C012  |NAME12\n"
    t.frame("OP_DBINSERT", Session.text("CUST"), Session.text("A1_COD,A1_NOME"), t.int(len(rows)), rows)
    s["statements"] = t

    t = Session()
    t.frame("OP_CONFIG", t.text("GETMEMOINQUERY")).frame("OP_INTERNALF", t.char(40), t.short(15), b"GET_USELOCKINDB")
    t.frame("OP_GETINFO", t.char(1), t.short(0)).frame("OP_PING").frame("OP_GETSID").frame("OP_GETDBSID")
    t.frame("OP_OPEN", t.text("QOR_FILES"), t.char(0), t.char(0)).frame("OP_CANOPEN", t.text("CUST"))
    t.frame("OP_ISVIEW", t.text("CUST")).frame("OP_STRUCT", t.text("CUST"))
    s["information"] = t

    t = Session()
    fields = b""
    for name, kind, length, decimals in (("B1_COD", b"C", 6, 0), ("B1_VAL", b"N", 12, 2), ("B1_MEMO", b"M", 10, 0)):
        fields += Session.text(name) + kind + t.short(length) + t.short(length) + t.short(decimals)
    t.frame("OP_CREATEFILE", Session.text("NEWT"), t.short(3), fields)
    t.frame("OP_CREATEINDEX", t.short(1), t.text("CUST2"), t.text("A1_NOME+A1_COD"))
    t.frame("OP_CREATEVINDEX", t.short(1), t.text("CUST3"), t.text("A1_VAL"))
    t.frame("OP_DELETEINDEX", t.text("CUST"), t.text("CUST2"))
    t.frame("OP_ALTERFILE", t.text("CUST"), t.text("A1_NOME|C|20|0"), t.text("A1_NOME|C|30|0"))
    t.frame("OP_SETPARAM", t.text("FUZZPARAM"), t.text("1")).frame("OP_UNIQUE", t.text("CUST"), t.text("A1_COD"))
    t.frame("OP_SQLTOARR", t.text("SELECT NAME FROM CUST WHERE NAME = ?"), t.text("ANNE"))
    t.frame("OP_GETOBJECT", t.text("CUST")).frame("OP_GETIO", t.text("CUST"))
    t.frame("OP_VIEWONE", t.text("VCUST"), t.text("CUST")).frame("OP_DELETEFILE", t.text("NEWT"))
    t.frame("OP_SETCONFIG", t.char(1), t.text("1"))
    s["definitions"] = t
    return s


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, session in seeds().items():
        with open(os.path.join(OUT, "seed-" + name + ".bin"), "wb") as f:
            f.write(session.bytes())


if __name__ == "__main__":
    main()
