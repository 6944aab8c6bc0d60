// The data client's table and view requests: create and drop tables and indexes, refresh a definition, ask
// whether a table, index, procedure or view exists, and make, describe, materialise and rename views.
#include <cstdlib>
#include <cstring>

#include "client/qorclient.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// The yes/no answer of a status: the client's own failures pass through.
int16_t AsBoolean(int16_t status) {
    // These three codes are not answers from the server, so they go back unchanged, and a caller
    // must test for 1 rather than for any nonzero value.
    if (status == NO_CONNECTION || status == COMM_PROGRAM_ERROR || status == COMM_PARAM_ERROR)
        return status;
    // A status of 0 becomes 1 and other codes become 0, so a refusal with an error code and a
    // plain no look the same to the caller.
    return status == 0 ? 1 : 0;
}

} // namespace

// The caller owns the result and passes it to CreateFile or FreeCreateStruct. The entries start
// zeroed, and Count is set only after the array has been allocated; if that allocation fails, the
// descriptor is deleted and null is returned.
tQORClient::tCreateStruct *tQORClient::NewCreateStruct(int16_t count, uint8_t option1, uint8_t option2) {
    auto *descriptor = new tCreateStruct;
    descriptor->Option1 = option1;
    descriptor->Option2 = option2;
    if (count > 0) {
        descriptor->Fields =
            static_cast<tCreateField *>(std::calloc(static_cast<size_t>(count), sizeof(tCreateField)));
        if (descriptor->Fields == nullptr) {
            delete descriptor;
            return nullptr;
        }
        descriptor->Count = count;
    }
    return descriptor;
}

void tQORClient::FreeCreateStruct(tCreateStruct *descriptor) {
    if (descriptor == nullptr)
        return;
    // The array comes from calloc and the descriptor from new, so each needs its own kind of
    // release, and the array goes first while its pointer can still be read.
    std::free(descriptor->Fields);
    delete descriptor;
}

// Runs one whole exchange: the request code, the texts in list order, then a status from the
// reply. The order in the list is the order on the wire; the name in what is used only to report a
// reply that is too short.
int16_t tQORClient::TextStatus(int16_t code, const char *what, std::initializer_list<const char *> texts) {
    if (!BeginRequest(code))
        return NO_CONNECTION;
    // A null text goes as an empty string, so the request keeps its number of strings and the
    // later ones keep their places.
    for (const char *text : texts)
        buffer_->PutPChar(text != nullptr ? text : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply(what) : status;
}

int16_t tQORClient::CreateFile(const char *table, tCreateStruct *descriptor) {
    if (!BeginRequest(OP_CREATEFILE))
        return NO_CONNECTION;
    const int16_t count = descriptor != nullptr && descriptor->Fields != nullptr ? descriptor->Count : 0;
    buffer_->PutPChar(table != nullptr ? table : "");
    buffer_->PutShort(count);
    for (int16_t i = 0; i < count; ++i) {
        const tCreateField &field = descriptor->Fields[i];
        // The name may fill its array without a terminator, so it is copied into a buffer one byte
        // longer and closed there before it is sent as a C string.
        char name[sizeof field.Name + 1];
        std::memcpy(name, field.Name, sizeof field.Name);
        name[sizeof field.Name] = '\0';
        buffer_->PutPChar(name);
        buffer_->PutChar(field.Type);
        // The server reads a length for character fields and one for numbers: the entry's length fills both.
        buffer_->PutShort(field.Length);
        buffer_->PutShort(field.Length);
        buffer_->PutShort(field.Decimals);
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // Once the request has gone out the descriptor is released, whatever status the reply holds,
    // so the caller must not use it after that.
    FreeCreateStruct(descriptor);
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_CREATEFILE") : status;
}

int16_t tQORClient::DeleteFile(const char *table) {
    return TextStatus(OP_DELETEFILE, "OP_DELETEFILE", {table});
}

int16_t tQORClient::Refresh(const char *table) {
    return TextStatus(OP_REFRESHFILE, "OP_REFRESHFILE", {table});
}

int16_t tQORClient::DeleteIndex(const char *table, const char *index) {
    return TextStatus(OP_DELETEINDEX, "OP_DELETEINDEX", {table, index});
}

int16_t tQORClient::CanOpen(const char *table, const char *index) {
    return AsBoolean(TextStatus(OP_CANOPEN, "OP_CANOPEN", {table, index}));
}

int16_t tQORClient::SPExist(const char *procedure) {
    return AsBoolean(TextStatus(OP_SPEXIST, "OP_SPEXIST", {procedure}));
}

int16_t tQORClient::IsView(const char *name) {
    return AsBoolean(TextStatus(OP_ISVIEW, "OP_ISVIEW", {name}));
}

int16_t tQORClient::ViewOne(const char *view, const char *table) {
    return AsBoolean(TextStatus(OP_VIEWONE, "OP_VIEWONE", {view, table}));
}

int16_t tQORClient::ViewMulti(const char *view, const char *tables, const char *fields) {
    return AsBoolean(TextStatus(OP_VIEWMULTI, "OP_VIEWMULTI", {view, tables, fields}));
}

int16_t tQORClient::View2DB(const char *view, const char *table) {
    return AsBoolean(TextStatus(OP_VIEW2DB, "OP_VIEW2DB", {view, table}));
}

int16_t tQORClient::ViewRename(const char *view, const char *newName) {
    return AsBoolean(TextStatus(OP_VIEWRENAME, "OP_VIEWRENAME", {view, newName}));
}

int16_t tQORClient::ViewStruct(const char *view, tString &master, tString &fields) {
    master.Clear();
    fields.Clear();
    if (!BeginRequest(OP_VIEWSTRUCT))
        return NO_CONNECTION;
    buffer_->PutPChar(view != nullptr ? view : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    buffer_->GetString(master);
    buffer_->GetString(fields);
    // One check after the three reads covers them all; on a short reply the texts may be partial,
    // so both are emptied again.
    if (buffer_->Overrun()) {
        master.Clear();
        fields.Clear();
        return BadReply("OP_VIEWSTRUCT");
    }
    return AsBoolean(status);
}

int16_t tQORClient::HasView(const char *table, tString &views) {
    views.Clear();
    if (!BeginRequest(OP_HASVIEW))
        return NO_CONNECTION;
    buffer_->PutPChar(table != nullptr ? table : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The one reply whose status comes last: the view names first.
    buffer_->GetString(views);
    const int16_t last = buffer_->GetShort();
    if (buffer_->Overrun()) {
        views.Clear();
        return BadReply("OP_HASVIEW");
    }
    // Here 1 is the yes, not 0 as in the replies that AsBoolean converts, so this value must not
    // be passed through it.
    return last == 1 ? 1 : 0;
}

} // namespace vandrel
