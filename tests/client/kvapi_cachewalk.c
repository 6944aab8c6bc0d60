/* A program with the client cache switched on, driven one command a line on its standard input, answering
 * one line each on its standard output, so that a test can hold it as a second client process beside its
 * own session. It sees the library only as an application does: kvapi.h and libkvapi.so.
 *
 *   kvapi_cachewalk <port> <environment> [host]
 *
 * Commands and answers ("<status> <recno> <bof><eof> <A1_COD> <A1_NOME>" for the moves):
 *   cache on|off      SET_CACHE=ON|OFF                    -> status and the reply text
 *   open <table>      opens it, key 2 (A1_COD)            -> the work area
 *   reopen            closes and opens the table again    -> the work area
 *   key <n>           ZQ_SetKey                           -> status
 *   first | last | goto <n> | skip <n> | seek <key> | soft <key>   -> the move's answer
 *   multlock <list> | unlock <n>   ZQ_MultLock (list "3,5"), ZQ_UnLock  -> status
 *   flock | funlock   ZQ_FLock, ZQ_FUnLock                -> status
 *   add <n> <delta>   reads record n, adds delta to its A1_VAL and updates it (a read-modify-write)
 *                     -> the update's status (the read's when it failed) and the value it read
 *   info              GET_ISAM_INFO, line feeds as "/"
 *   clears            the record-cache clears of the table's status line (-1 without a line)
 *   quit
 * The table has the fields A1_COD C(6), A1_NOME C(20), A1_VAL N. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kvapi.h"

static void *conn = NULL;
static int16_t wa = 0;
static char table[64] = "";

static void Text(const char *name, int length, char *out) {
    const char *value = ZQ_GetInternalFld(conn, wa, name);
    int n = length;
    if (value == NULL) {
        strcpy(out, "-");
        return;
    }
    memcpy(out, value, (size_t)length);
    while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\0'))
        n--;
    out[n] = '\0';
    if (n == 0)
        strcpy(out, "-");
}

static void Move(int16_t status) {
    char code[16], name[32];
    Text("A1_COD", 6, code);
    Text("A1_NOME", 20, name);
    printf("%d %d %d%d %s %s\n", status, ZQ_RecNo(conn, wa), ZQ_Bof(conn, wa) ? 1 : 0, ZQ_Eof(conn, wa) ? 1 : 0,
           code, name);
}

int main(int argc, char **argv) {
    char line[256];
    if (argc < 3)
        return 2;
    setvbuf(stdout, NULL, _IONBF, 0);
    conn = ZQ_GetQorConn(0, (int16_t)atoi(argv[1]));
    if (ZQ_Connect(conn, argc > 3 ? argv[3] : "127.0.0.1", argv[2], "cachewalk") != 0) {
        printf("FAIL connect\n");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    while (fgets(line, sizeof line, stdin) != NULL) {
        char command[32] = "", argument[128] = "", second[64] = "";
        line[strcspn(line, "\r\n")] = '\0';
        sscanf(line, "%31s %127s %63s", command, argument, second);
        if (strcmp(command, "quit") == 0)
            break;
        if (strcmp(command, "cache") == 0) {
            char *out = NULL;
            char text[64];
            int16_t status;
            snprintf(text, sizeof text, "SET_CACHE=%s", strcmp(argument, "on") == 0 ? "ON" : "OFF");
            status = ZQ_APICache(conn, text, &out);
            printf("%d %s\n", status, out != NULL ? out : "");
            ZQ_FreeMem(out);
        } else if (strcmp(command, "open") == 0 || strcmp(command, "reopen") == 0) {
            if (strcmp(command, "open") == 0)
                snprintf(table, sizeof table, "%s", argument);
            else
                ZQ_Close(conn, wa);
            wa = ZQ_Open(conn, table, 0, 0);
            if (wa > 0)
                ZQ_SetKey(conn, wa, 2);
            printf("%d\n", wa);
        } else if (strcmp(command, "key") == 0) {
            printf("%d\n", ZQ_SetKey(conn, wa, (int16_t)atoi(argument)));
        } else if (strcmp(command, "first") == 0) {
            Move(ZQ_First(conn, wa));
        } else if (strcmp(command, "last") == 0) {
            Move(ZQ_Last(conn, wa));
        } else if (strcmp(command, "goto") == 0) {
            Move(ZQ_ChainR(conn, wa, 0, atoi(argument)));
        } else if (strcmp(command, "skip") == 0) {
            Move(ZQ_Skip(conn, wa, 0, atoi(argument)));
        } else if (strcmp(command, "seek") == 0 || strcmp(command, "soft") == 0) {
            Move(ZQ_Seek2(conn, wa, argument, (int16_t)strlen(argument), strcmp(command, "soft") == 0));
        } else if (strcmp(command, "unlock") == 0) {
            printf("%d\n", ZQ_UnLock(conn, wa, atoi(argument)));
        } else if (strcmp(command, "flock") == 0) {
            printf("%d\n", ZQ_FLock(conn, wa, 1));
        } else if (strcmp(command, "funlock") == 0) {
            printf("%d\n", ZQ_FUnLock(conn, wa));
        } else if (strcmp(command, "multlock") == 0) {
            char owner[KVAPI_TEXT_SIZE] = "";
            printf("%d\n", ZQ_MultLock(conn, wa, argument, owner));
        } else if (strcmp(command, "add") == 0) {
            double read = 0, written;
            int16_t status = ZQ_ChainR(conn, wa, 0, atoi(argument));
            const char *field = ZQ_GetInternalFld(conn, wa, "A1_VAL");
            if (status == 0 && field != NULL) {
                memcpy(&read, field, sizeof read);
                written = read + atof(second);
                ZQ_SetInternalFld(conn, wa, "A1_VAL", &written);
                status = ZQ_UpdateR(conn, wa, 0, atoi(argument));
            }
            printf("%d %g\n", status, read);
        } else if (strcmp(command, "info") == 0 || strcmp(command, "clears") == 0) {
            char *out = NULL;
            char *at;
            ZQ_APICache(conn, "GET_ISAM_INFO", &out);
            if (strcmp(command, "clears") == 0) {
                const char *clears = out != NULL ? strstr(out, "clears:") : NULL;
                const char *comma = clears != NULL ? strchr(clears, ',') : NULL;
                printf("%d\n", comma != NULL ? atoi(comma + 1) : -1);
            } else {
                for (at = out; at != NULL && *at != '\0'; ++at)
                    if (*at == '\n')
                        *at = '/';
                printf("%s\n", out != NULL ? out : "");
            }
            ZQ_FreeMem(out);
        } else {
            printf("UNKNOWN %s\n", command);
        }
        fflush(stdout);
    }
    ZQ_Release(conn);
    return 0;
}
