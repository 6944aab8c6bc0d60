/* A program that uses the client library exactly as an application does: the public header and
 * libkvapi.so only. It drives one data session against a running server and prints what it sees, one fact
 * a line, for the test that runs it to compare with the database.
 *
 *   kvapi_session <port> <environment> <table> read    walk the table both ways, in record and index order
 *   kvapi_session <port> <environment> <table> seek    exact and soft seeks on the index
 *   kvapi_session <port> <environment> <table> write   insert, update, delete, recall, lock against a second
 *                                                      session, commit and roll back
 *   kvapi_session <port> <environment> <table> soft    soft locks: one field changed and flushed, a
 * conflicting change of a number by a second session, a commit whose flush fails
 *
 * The table has the fields A1_COD C(6), A1_NOME C(20), A1_VAL N and the index on A1_COD. Exit code 0 when
 * every call answered as expected; otherwise the first failure is printed as "FAIL ..." and the code is 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvapi.h"

static int failures = 0;

#define CHECK(expr, ...)                                                                                     \
    do {                                                                                                     \
        if (!(expr)) {                                                                                       \
            printf("FAIL line %d: %s:", __LINE__, #expr);                                                    \
            printf(" " __VA_ARGS__);                                                                         \
            printf("\n");                                                                                    \
            failures++;                                                                                      \
            return 1;                                                                                        \
        }                                                                                                    \
    } while (0)

/* A field's text, trailing blanks cut. */
static void FieldText(void *conn, int16_t wa, const char *name, int length, char *out) {
    const char *value = ZQ_GetInternalFld(conn, wa, name);
    int n = length;
    if (value == NULL) {
        out[0] = '\0';
        return;
    }
    memcpy(out, value, (size_t)length);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0'))
        n--;
    out[n] = '\0';
}

/* A text set into a character field, padded with blanks to the field's length. */
static int SetText(void *conn, int16_t wa, const char *name, const char *text, int length) {
    char padded[64];
    int n = (int)strlen(text);
    memset(padded, ' ', sizeof padded);
    memcpy(padded, text, (size_t)(n < length ? n : length));
    padded[length] = '\0';
    return ZQ_SetInternalFld(conn, wa, name, padded);
}

static void *Session(int port, const char *environment, const char *user) {
    void *conn = ZQ_GetQorConn(0, (int16_t)port);
    int16_t status = ZQ_Connect(conn, "127.0.0.1", environment, user);
    if (status != 0) {
        char text[512] = "";
        ZQ_GetError(conn, text, (int16_t)sizeof text);
        printf("FAIL connect %d %s\n", status, text);
        ZQ_Release(conn);
        return NULL;
    }
    return conn;
}

static int Walk(void *conn, int16_t wa, const char *tag) {
    char code[8];
    int16_t status = ZQ_First(conn, wa);
    while (status == 0 && !ZQ_Eof(conn, wa)) {
        FieldText(conn, wa, "A1_COD", 6, code);
        printf("%s %d %s\n", tag, ZQ_RecNo(conn, wa), code);
        status = ZQ_Skip(conn, wa, 0, 1);
    }
    CHECK(status == 0 || status == KVAPI_NO_RECORD_FOUND, "%d", status);
    /* And back from the last record. */
    status = ZQ_Last(conn, wa);
    while (status == 0 && !ZQ_Bof(conn, wa)) {
        printf("%s-BACK %d\n", tag, ZQ_RecNo(conn, wa));
        status = ZQ_Skip(conn, wa, 0, -1);
    }
    return 0;
}

static int Read(void *conn, const char *table) {
    int16_t wa = ZQ_Open(conn, table, 0, 0);
    char keys[KVAPI_TEXT_SIZE] = "";
    char name[30];
    char type = 0;
    int16_t size = 0, length = 0, decimals = 0;
    int16_t i;
    CHECK(wa > 0, "open %d", wa);
    printf("RECCOUNT %d\n", ZQ_GetTotalRecs(conn, wa));
    for (i = 0; i < ZQ_GetColCount(conn, wa); i++) {
        CHECK(ZQ_GetFieldDesc(conn, wa, i, name, &type, &size, &length, &decimals) == 0, "desc %d", i);
        printf("FIELD %s %c %d\n", name, type, length);
    }
    ZQ_GetKeyNames(conn, wa, keys);
    printf("KEYS %s\n", keys);
    if (Walk(conn, wa, "REC"))
        return 1;
    CHECK(ZQ_SetKey(conn, wa, 2) == 0, "setkey");
    if (Walk(conn, wa, "IDX"))
        return 1;
    CHECK(ZQ_ChainR(conn, wa, 0, 3) == 0, "goto 3");
    printf("GOTO %d\n", ZQ_RecNo(conn, wa));
    CHECK(ZQ_Close(conn, wa) == 0, "close");
    CHECK(ZQ_First(conn, wa) == KVAPI_NOT_OPENED, "closed work area");
    return 0;
}

static int Seek(void *conn, const char *table) {
    int16_t wa = ZQ_Open(conn, table, 0, 0);
    int16_t status;
    CHECK(wa > 0, "open %d", wa);
    CHECK(ZQ_SetKey(conn, wa, 2) == 0, "setkey");
    status = ZQ_Seek2(conn, wa, "C002  ", 6, 0);
    printf("SEEK C002 %d %d\n", status, ZQ_RecNo(conn, wa));
    status = ZQ_Seek2(conn, wa, "C0025 ", 6, 1);
    printf("SOFTSEEK C0025 %d %d\n", status, ZQ_RecNo(conn, wa));
    status = ZQ_Seek2(conn, wa, "NOPE  ", 6, 0);
    printf("SEEK NOPE %d %d\n", status, ZQ_Eof(conn, wa));
    CHECK(ZQ_Close(conn, wa) == 0, "close");
    return 0;
}

static int Write(void *conn, int port, const char *environment, const char *table) {
    int16_t wa = ZQ_Open(conn, table, 0, 0);
    double value = 7.25;
    int32_t recno;
    void *other;
    int16_t otherWa, status;
    CHECK(wa > 0, "open %d", wa);

    /* Insert. */
    ZQ_InitRecord(conn, wa);
    CHECK(SetText(conn, wa, "A1_COD", "Z999", 6) == 6, "set code");
    CHECK(SetText(conn, wa, "A1_NOME", "INSERTED", 20) == 20, "set name");
    CHECK(ZQ_SetInternalFld(conn, wa, "A1_VAL", &value) == 8, "set value");
    CHECK(SetText(conn, wa, "D_E_L_E_T_", " ", 1) == 1, "set mark");
    status = ZQ_Write(conn, wa);
    CHECK(status == 0, "write %d", status);
    recno = ZQ_RecNo(conn, wa);
    printf("INSERT %d\n", recno);

    /* Update the new record. */
    CHECK(ZQ_ChainR(conn, wa, 0, recno) == 0, "goto new");
    CHECK(SetText(conn, wa, "A1_NOME", "UPDATED", 20) == 20, "set name");
    status = ZQ_UpdateR(conn, wa, 0, recno);
    CHECK(status == 0, "update %d", status);

    /* Delete record 2, delete and recall record 3: a change needs the record's lock. */
    CHECK(ZQ_Lock(conn, wa, 2) == 0, "lock 2");
    status = ZQ_DeleteR(conn, wa, 2);
    CHECK(status == 0, "delete %d", status);
    CHECK(ZQ_Lock(conn, wa, 3) == 0, "lock 3");
    CHECK(ZQ_DeleteR(conn, wa, 3) == 0, "delete 3");
    status = ZQ_RecallR(conn, wa, 3);
    CHECK(status == 0, "recall %d", status);

    /* A record lock is refused to a second session until it is released. */
    CHECK(ZQ_Lock(conn, wa, 1) == 0, "lock");
    other = Session(port, environment, "other");
    CHECK(other != NULL, "second session");
    otherWa = ZQ_Open(other, table, 0, 0);
    CHECK(otherWa > 0, "second open %d", otherWa);
    status = ZQ_Lock(other, otherWa, 1);
    printf("SECOND LOCK %d\n", status);
    CHECK(ZQ_UnLock(conn, wa, 1) == 0, "unlock");
    status = ZQ_Lock(other, otherWa, 1);
    printf("SECOND LOCK AFTER UNLOCK %d\n", status);
    ZQ_UnLock(other, otherWa, 1);
    ZQ_Close(other, otherWa);
    ZQ_DisConnect(other);
    ZQ_Release(other);

    /* A rolled-back change is gone, a committed one stays. */
    CHECK(ZQ_StrCmtCtl(conn) == 0, "begin");
    CHECK(ZQ_Lock(conn, wa, 4) == 0, "lock 4");
    CHECK(SetText(conn, wa, "A1_NOME", "ROLLEDBACK", 20) == 20, "set");
    CHECK(ZQ_UpdateR(conn, wa, 0, 4) == 0, "update 4");
    status = ZQ_Rollbk(conn);
    CHECK(status == 0, "rollback %d", status);
    CHECK(ZQ_StrCmtCtl(conn) == 0, "begin");
    CHECK(ZQ_Lock(conn, wa, 5) == 0, "lock 5");
    CHECK(SetText(conn, wa, "A1_NOME", "COMMITTED", 20) == 20, "set");
    CHECK(ZQ_UpdateR(conn, wa, 0, 5) == 0, "update 5");
    status = ZQ_Commit(conn, "test");
    CHECK(status == 0, "commit %d", status);

    CHECK(ZQ_Close(conn, wa) == 0, "close");
    return 0;
}

/* Prints a soft-lock call's status and its message, then frees the texts. */
static void PrintSoft(const char *tag, int16_t status, char *message, char *released) {
    char *p;
    for (p = message; p != NULL && *p != '\0'; ++p)
        if (*p == '\n')
            *p = '|';
    printf("%s %d %s\n", tag, status, message != NULL ? message : "");
    if (message != NULL)
        ZQ_FreeMem(message);
    if (released != NULL)
        ZQ_FreeMem(released);
}

/* Record recno's A1_VAL set to value by a second session, under its lock. */
static int ChangeElsewhere(int port, const char *environment, const char *table, int32_t recno,
                           double value) {
    void *other = Session(port, environment, "other");
    int16_t wa;
    CHECK(other != NULL, "second session");
    wa = ZQ_Open(other, table, 0, 0);
    CHECK(wa > 0, "second open %d", wa);
    CHECK(ZQ_Lock(other, wa, recno) == 0, "second lock");
    CHECK(ZQ_ChainR(other, wa, 0, recno) == 0, "second goto");
    CHECK(ZQ_SetInternalFld(other, wa, "A1_VAL", &value) == 8, "second set");
    CHECK(ZQ_UpdateR(other, wa, 0, recno) == 0, "second update");
    CHECK(ZQ_UnLock(other, wa, recno) == 0, "second unlock");
    ZQ_Close(other, wa);
    ZQ_DisConnect(other);
    ZQ_Release(other);
    return 0;
}

/* Records 1 to 3 of the table; record 2 holds A1_VAL 1.0. */
static int Soft(void *conn, int port, const char *environment, const char *table) {
    int16_t wa = ZQ_Open(conn, table, 0, 0);
    char *message = NULL, *released = NULL, *list = NULL;
    double two = 2.0;
    int16_t status;
    char *name;
    CHECK(wa > 0, "open %d", wa);

    /* The code of record 1 changes and its name is emptied (zero bytes, as an empty value reads); its
       numbers stay as they are in the database, also while the work area's field map leaves them out. */
    CHECK(ZQ_SrvMap(conn, wa, "A1_COD,A1_NOME") == 0, "field map");
    CHECK(ZQ_SoftLock(conn, wa, 1, -1) == 0, "soft lock 1");
    CHECK(SetText(conn, wa, "A1_COD", "SOFT1", 6) == 6, "set code");
    name = ZQ_GetInternalFld(conn, wa, "A1_NOME");
    CHECK(name != NULL, "name field");
    memset(name, 0, 20);
    CHECK(ZQ_UpdateR(conn, wa, 0, 1) == 0, "local update 1");
    status = ZQ_SoftFlush(conn, wa, 1, 0, &message, &released);
    PrintSoft("FLUSH", status, message, released);
    message = released = NULL;
    CHECK(ZQ_UnLock(conn, wa, 1) == 0, "unlock 1");
    CHECK(ZQ_SrvMap(conn, wa, "") == 0, "whole record");

    /* Record 2's A1_VAL goes from 1.0 to 1.5 elsewhere while this session changed it to 2.0. */
    CHECK(ZQ_SoftLock(conn, wa, 2, 1) == 0, "soft lock 2");
    CHECK(ZQ_SetInternalFld(conn, wa, "A1_VAL", &two) == 8, "set value");
    CHECK(ZQ_UpdateR(conn, wa, 0, 2) == 0, "local update 2");
    CHECK(ChangeElsewhere(port, environment, table, 2, 1.5) == 0, "change elsewhere");
    status = ZQ_SoftFlush(conn, wa, 2, 0, &message, &released);
    PrintSoft("CONFLICT", status, message, released);
    message = released = NULL;
    CHECK(ZQ_UnLock(conn, wa, 2) == 0, "unlock 2");
    ZQ_SoftFree(conn, wa, 0, &released);
    if (released != NULL)
        ZQ_FreeMem(released);
    released = NULL;

    /* A commit whose flush fails (record 3 changed elsewhere, mode 0) keeps the soft lock of record 3. */
    CHECK(ZQ_StrCmtCtl(conn) == 0, "begin");
    CHECK(ZQ_SoftLock(conn, wa, 3, 0) == 0, "soft lock 3");
    CHECK(SetText(conn, wa, "A1_NOME", "SOFTCOMMIT", 20) == 20, "set name");
    CHECK(ZQ_UpdateR(conn, wa, 0, 3) == 0, "local update 3");
    CHECK(ChangeElsewhere(port, environment, table, 3, 9.0) == 0, "change elsewhere");
    status = ZQ_Commit(conn, "soft");
    ZQ_SoftList(conn, wa, &list);
    printf("COMMIT %d LIST %s\n", status, list != NULL ? list : "");
    if (list != NULL)
        ZQ_FreeMem(list);
    CHECK(ZQ_Rollbk(conn) == 0, "rollback");

    CHECK(ZQ_Close(conn, wa) == 0, "close");
    return 0;
}

int main(int argc, char **argv) {
    void *conn;
    int result;
    if (argc != 5) {
        printf("usage: kvapi_session <port> <environment> <table> read|seek|write|soft\n");
        return 2;
    }
    conn = Session(atoi(argv[1]), argv[2], "capp");
    if (conn == NULL)
        return 1;
    if (strcmp(argv[4], "read") == 0)
        result = Read(conn, argv[3]);
    else if (strcmp(argv[4], "seek") == 0)
        result = Seek(conn, argv[3]);
    else if (strcmp(argv[4], "soft") == 0)
        result = Soft(conn, atoi(argv[1]), argv[2], argv[3]);
    else
        result = Write(conn, atoi(argv[1]), argv[2], argv[3]);
    ZQ_DisConnect(conn);
    CHECK(ZQ_IsConnected(conn) == 0, "disconnected");
    ZQ_Release(conn);
    ZQ_Shutdown();
    if (result == 0 && failures == 0)
        printf("DONE\n");
    return result != 0 || failures != 0;
}
