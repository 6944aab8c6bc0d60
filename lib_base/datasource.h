#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/diskman.h"
#include "lib_base/memstream.h"
#include "lib_base/stringz.h"

namespace vandrel {

// Position argument of Read and Write: at the current position, which then advances.
constexpr int32_t kDSCurrent = -1;

// One interface for reading and writing a run of bytes by blocks, lines and position, over a file or memory.
// The line, search and copy operations are built once on the block operations. A source belongs to one thread
// at a time. Failures are results (0, -1, 1 from Open); a source raises no assertions of its own.
class tDatasourceAbs {
public:
    enum Mode : int32_t { Closed = 0, ReadExisting = 1, CreateEmpty = 2, Append = 3 };

    tDatasourceAbs() = default;
    virtual ~tDatasourceAbs() = default;
    tDatasourceAbs(const tDatasourceAbs &) = delete;
    tDatasourceAbs &operator=(const tDatasourceAbs &) = delete;

    // A new source of the same kind holding the same bytes.
    virtual std::unique_ptr<tDatasourceAbs> Duplicate(const char *name) = 0;
    // 0 when open, 1 when not.
    virtual int32_t Open(int32_t mode) = 0;
    virtual int32_t Close() = 0;
    // One line into buffer (at most size-1 bytes, NUL-terminated). Returns the bytes consumed, 0 at the end,
    // -1 for a null buffer. With strip the line end is not kept; a CR before an LF always ends the text.
    virtual int32_t ReadLine(char *buffer, int32_t size, bool strip);
    // The text and CR LF unless it already ends in CR or LF. -1 on failure, short writes included.
    virtual int32_t WriteLine(const char *text);
    virtual void Reserve(int32_t n) = 0;
    virtual int32_t GetSize() = 0;
    virtual int32_t Read(void *buffer, int32_t n, int32_t position = kDSCurrent) = 0;
    virtual int32_t Write(const void *buffer, int32_t n, int32_t position = kDSCurrent) = 0;
    // Origin 0 start, 1 current, 2 end. A target before the start or past the end returns -1 and moves
    // nothing.
    virtual int32_t Seek(int32_t offset, int32_t origin) = 0;
    virtual void SetPosition(int32_t position) = 0;
    virtual int32_t GetPosition() = 0;
    // Position of the text at or after start, or -1. A positive window limits how far past start it looks.
    virtual int32_t Find(const char *text, int32_t start, bool caseSensitive, int32_t window);
    virtual int32_t SeekAbsolute(int32_t position) = 0;
    virtual int32_t SeekFromEnd(int32_t distance) = 0;
    virtual int32_t SeekRelative(int32_t distance) = 0;
    virtual void LoadFrom(TMemoryStream &stream);
    virtual void CopyFrom(tDatasourceAbs &source);

    int32_t GetMode() const { return m_mode; }

protected:
    int32_t m_mode = Closed;
};

// A data source over one file, through the file manager. Created closed; the destructor closes the file.
class tFileDatasource : public tDatasourceAbs, public tDiskManLocal {
public:
    explicit tFileDatasource(const char *name);
    ~tFileDatasource() override;

    std::unique_ptr<tDatasourceAbs> Duplicate(const char *name) override;
    int32_t Open(int32_t mode) override;
    int32_t Close() override;
    void Reserve(int32_t n) override;
    int32_t GetSize() override;
    int32_t Read(void *buffer, int32_t n, int32_t position = kDSCurrent) override;
    int32_t Write(const void *buffer, int32_t n, int32_t position = kDSCurrent) override;
    int32_t Seek(int32_t offset, int32_t origin) override;
    void SetPosition(int32_t position) override;
    int32_t GetPosition() override;
    // These three return the position before the move.
    int32_t SeekAbsolute(int32_t position) override;
    int32_t SeekFromEnd(int32_t distance) override;
    int32_t SeekRelative(int32_t distance) override;

    const tString &GetName() const { return m_name; }
    int32_t GetHandle() const { return m_handle; }

private:
    tString m_name;
    int32_t m_handle = -1;
};

// A data source over bytes in memory (a memory stream without header).
class tMemDatasource : public tDatasourceAbs {
public:
    // Writes the bytes; the position ends after them.
    tMemDatasource(const void *bytes, int32_t count, const char *name);
    // Copies the other's data and name; position 0.
    explicit tMemDatasource(tMemDatasource &other);

    std::unique_ptr<tDatasourceAbs> Duplicate(const char *name) override;
    int32_t Open(int32_t mode) override;
    int32_t Close() override;
    void Reserve(int32_t n) override;
    int32_t GetSize() override;
    int32_t Read(void *buffer, int32_t n, int32_t position = kDSCurrent) override;
    int32_t Write(const void *buffer, int32_t n, int32_t position = kDSCurrent) override;
    int32_t Seek(int32_t offset, int32_t origin) override;
    void SetPosition(int32_t position) override;
    int32_t GetPosition() override;
    // These three return the new position.
    int32_t SeekAbsolute(int32_t position) override;
    int32_t SeekFromEnd(int32_t distance) override;
    int32_t SeekRelative(int32_t distance) override;
    void LoadFrom(TMemoryStream &stream) override;
    void CopyFrom(tDatasourceAbs &source) override;

    const tString &GetName() const { return m_name; }
    TMemoryStream &Stream() { return m_stream; }

private:
    static tString CutName(const char *name);

    tString m_name;
    TMemoryStream m_stream;
};

} // namespace vandrel
