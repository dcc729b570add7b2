// The kit's text files: binding, buffering, appends, the line reader, opens that fail
// with their error lines, and locked appends from two processes.
#include "doorkit/util/text_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "doorkit/util/dos_file_calls.h"
#include "doorkit/util/dos_memory_blocks.h"
#include "platform/dos/files.h"
#include "platform/dos/system.h"
#include "tests/kit/file_layer_env.h"

namespace {

using filetest::console;
using filetest::Ended;
using filetest::throw_end;

// Sizes of the disk writes in the order they happen, filled by count_write. It lives as long as
// the program, so a test empties it before installing the observer.
std::vector<std::uint32_t> writes;
void count_write(int, std::uint32_t n) {
    writes.push_back(n);
}

class TextFileTest : public filetest::FileLayerTest {
  protected:
    // One whole open, write and close cycle, with the result checked after the open and again
    // after the close, so the second check also covers text still buffered when text_write
    // returned. A failed ASSERT leaves only this helper, and the calling test goes on.
    void write_text(const char* name, std::string_view text, bool append = false) {
        TextFile f;
        assign_text_file(f, name);
        append ? text_append(f) : text_rewrite(f);
        ASSERT_EQ(io_result(), 0);
        text_write(f, text);
        text_close(f);
        ASSERT_EQ(io_result(), 0);
    }
};

TEST_F(TextFileTest, BindingKeepsAHostNameWholeAndCutsADosNameAt64) {
    TextFile f;
    // The drive prefix and 70 letters make 73 characters, of which the first 64 stay: the prefix
    // and 61 letters. The host name further down has 309 characters and keeps them all.
    const std::string dos_name = "C:\\" + std::string(70, 'N');
    assign_text_file(f, dos_name);
    EXPECT_EQ(f.name.str(), dos_name.substr(0, 64));
    EXPECT_EQ(current_file_name().str(), dos_name.substr(0, 64));
    const std::string host_name = "/srv/bbs/" + std::string(300, 'N');
    assign_text_file(f, host_name);
    EXPECT_EQ(f.name.str(), host_name);
    EXPECT_EQ(current_file_name().str(), host_name);
    // Binding opens nothing: the handle stays at -1 and the mode at closed, while the buffer is
    // pointed at the 128 bytes inside the TextFile itself. A larger buffer therefore has to be set
    // after the binding, or the binding would replace it.
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.mode, TextMode::closed);
    EXPECT_EQ(f.buffer_size, 128);
    EXPECT_EQ(f.buffer, f.built_in_buffer);
    EXPECT_EQ(f.open_handler, &text_device_open);
}

// Each line takes 20 letters and 2 line-end bytes, so ten lines are 220 bytes. The 128-byte buffer
// fills 18 bytes into the sixth line and is written once. The other 92 bytes stay in memory until
// text_close writes them.
TEST_F(TextFileTest, TenLinesReachTheDiskInTwoWrites) {
    writes.clear();
    dos::set_write_observer(count_write);
    TextFile f;
    assign_text_file(f, "TEN.TXT");
    text_rewrite(f);
    ASSERT_EQ(io_result(), 0);
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        std::string line(20, static_cast<char>('A' + i));
        text_write_line(f, line);
        expected += line + "\r\n";
        if (i == 4) {
            EXPECT_TRUE(writes.empty());  // 110 bytes: all still in the buffer
        }
    }
    // Checked before the close to show that the full buffer went out during the loop and that the
    // rest is still waiting.
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{128}));
    text_close(f);
    EXPECT_EQ(writes, (std::vector<std::uint32_t>{128, 92}));
    EXPECT_EQ(tmp.read("TEN.TXT"), expected);
}

// An append writes at the first Ctrl-Z it finds near the end of the file, or at the very end when
// there is none. The file is not shortened: in the 7-byte case the new text covers offsets 3 to 5,
// and the last letter at offset 6 survives.
TEST_F(TextFileTest, AppendStartsAtTheFirstCtrlZOfTheLastBlock) {
    std::string a128(128, 'a');
    // Some literals are split after the Ctrl-Z escape because a hex escape would otherwise swallow
    // the following letters d, e and f as more hex digits. In the 130-byte case the Ctrl-Z at
    // offset 1 is 129 bytes from the end, outside the last 128, so it counts as ordinary data and
    // the new text goes to the end.
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", "NEW"},
        {"hello", "helloNEW"},
        {"abc\x1A", "abcNEW"},
        {"abc\x1A"
         "def",
         "abcNEWf"},  // overwritten only as far as the new text reaches
        {"abc\x1A"
         "d",
         "abcNEW"},
        {std::string("x\x1Ay") + std::string(127, 'a'),
         std::string("x\x1Ay") + std::string(127, 'a') + "NEW"},
        {a128 + "bb\x1A\x1A", a128 + "bbNEW"},
        {a128, a128 + "NEW"},  // exactly one full block without a Ctrl-Z
    };
    // The file is written in upper case and appended to in lower case, so each case also needs the
    // lookup to ignore case. Without that, the append would create a second file and the first
    // would keep its old text.
    for (const auto& c : cases) {
        tmp.write("APP.TXT", c.before);
        write_text("app.txt", "NEW", true);
        EXPECT_EQ(tmp.read("APP.TXT"), c.after) << c.before.size();
    }
    EXPECT_EQ(console, "");
}

// The new file gets the spelling of the bound name. The lock is held from the open until the
// close, which is why the flag is looked at on both sides of text_close.
TEST_F(TextFileTest, AppendCreatesAMissingFile) {
    TextFile f;
    assign_text_file(f, "Comment.Dat");
    text_append(f);
    EXPECT_EQ(io_result(), 0);
    EXPECT_TRUE(f.locked);
    text_write_line(f, "first");
    text_close(f);
    EXPECT_FALSE(f.locked);
    EXPECT_EQ(tmp.read("Comment.Dat"), "first\r\n");
    EXPECT_EQ(console, "");
}

// A failed open gives 65535, not the DOS code 2 that text_erase gives for a missing file. It
// leaves the file variable closed and creates nothing on disk.
TEST_F(TextFileTest, ResetOfAMissingFileFailsQuietly) {
    TextFile f;
    assign_text_file(f, "MISSING.TXT");
    text_reset(f);
    EXPECT_EQ(io_result(), 65535);
    EXPECT_EQ(f.handle, -1);
    EXPECT_EQ(f.mode, TextMode::closed);
    EXPECT_FALSE(tmp.exists("MISSING.TXT"));
    EXPECT_EQ(console, "");
    // The run-time I/O check turns the failure into a run-time error.
    dos::set_terminate_interceptor(throw_end);
    // The failure is produced again so that io_check has one to act on. With the interceptor set,
    // the end of the program arrives here as an exception; if io_check simply returned, the code
    // would stay 0 and the test would fail.
    text_reset(f);
    int code = 0;
    try {
        io_check();
    } catch (const Ended& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 65535);
}

TEST_F(TextFileTest, ReadLinesWithDosLineEnds) {
    // CR LF, a lone LF and a lone CR each end one line, so the double CR LF after the fourth word
    // gives one empty line. The Ctrl-Z ends the file for this reader: the last word needs no line
    // end, and the text behind it is never returned.
    tmp.write("lines.txt", std::string("one\r\ntwo\nthree\rfour\r\n\r\nlast") + "\x1A" + "junk");
    TextFile f;
    assign_text_file(f, "LINES.TXT");
    text_reset(f);
    ASSERT_EQ(io_result(), 0);
    std::vector<std::string> got;
    while (!text_eof(f)) {
        Str255 line;
        text_read_line(f, line);
        got.push_back(line.str());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three", "four", "", "last"}));
    // The string starts with a letter in it to show that a read past the end empties it and does
    // not leave the old contents.
    Str255 line("x");
    text_read_line(f, line);  // past the end: an empty line, no error
    EXPECT_EQ(line, "");
    EXPECT_EQ(io_result(), 0);
    text_close(f);
    EXPECT_EQ(io_result(), 0);
    text_close(f);
    EXPECT_EQ(io_result(), 103);  // not open
}

// The 45 characters beyond the limit are dropped with their line end. The next read starts on the
// following line, not in the middle of the long one.
TEST_F(TextFileTest, LongLinesAreCutAt255) {
    tmp.write("long.txt", std::string(300, 'x') + "\r\nnext\r\n");
    TextFile f;
    assign_text_file(f, "long.txt");
    text_reset(f);
    Str255 line;
    text_read_line(f, line);
    EXPECT_EQ(line.size(), 255u);
    text_read_line(f, line);
    EXPECT_EQ(line, "next");
    text_close(f);
}

// The limit counts one more than the characters that fit: 10 keeps 9 of the 12 digits, and 256
// keeps 255. The rest of a long line is skipped. Unlike text_read_line, this reader treats a
// Ctrl-Z in the data as a line end and goes on behind it. The end of the file is reported as a
// line holding only a Ctrl-Z, and again on each further call tested here.
TEST_F(TextFileTest, BufferedLineReader) {
    struct Case {
        std::string bytes;
        int limit;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\r\nB", 256, {"A", "B", "\x1A", "\x1A"}},
        {"A\x1A"
         "B",
         256,
         {"A", "B", "\x1A"}},
        {"", 256, {"\x1A", "\x1A"}},
        {"\r\n\r\nC\n", 256, {"", "", "C", "\x1A"}},
        {"\x01\xB0\xFF\n", 256, {"\x01\xB0\xFF", "\x1A"}},
        {"123456789012\nZ\n", 10, {"123456789", "Z", "\x1A"}},
        {std::string(300, 'q') + "\nZ", 256, {std::string(255, 'q'), "Z", "\x1A"}},
    };
    for (const auto& c : cases) {
        tmp.write("buf.txt", c.bytes);
        TextFile f;
        assign_text_file(f, "buf.txt");
        text_reset(f);
        ASSERT_EQ(io_result(), 0);
        for (const auto& want : c.lines) {
            Str255 line;
            read_buffered_line(f, line, c.limit);
            EXPECT_EQ(line.str(), want) << c.bytes.substr(0, 20);
        }
        text_close(f);
    }
}

TEST_F(TextFileTest, LineReaderAndTextReadsShareTheBuffer) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
    tmp.write("pcboard.dat", text);
    DosBlock block;
    // 8704 bytes are 544 paragraphs of 16 bytes. The 200 lines take 1890 bytes, so the whole file
    // fits into this buffer at once.
    get_dos_block(block, 8704);
    EXPECT_EQ(block.paragraphs, 544);
    TextFile f;
    assign_text_file(f, "PCBOARD.DAT");
    // The buffer goes in after the binding, which would reset it, and before the open. The block
    // still belongs to the caller, so it is freed only after text_close has finished with it.
    text_set_buffer(f, block.ptr, 8704);
    text_reset(f);
    ASSERT_EQ(io_result(), 0);
    EXPECT_EQ(f.buffer, block.ptr);
    for (int i = 0; i < 200; ++i) {
        Str255 line;
        // The two readers take turns on one file. The lines come out in order only if both move
        // the same position in the same buffer; a reader that kept bytes to itself would make the
        // other one skip lines.
        if (i % 2) {
            text_read_line(f, line);
        } else {
            read_buffered_line(f, line, 256);
        }
        EXPECT_EQ(line.str(), "line " + std::to_string(i));
    }
    EXPECT_TRUE(text_eof(f));
    text_close(f);
    free_dos_block(block);
    EXPECT_EQ(block.ptr, nullptr);
    free_dos_block(block);  // a nil block: nothing happens
    EXPECT_EQ(console, "");
}

TEST_F(TextFileTest, BlankNameIsTheNullDevice) {
    TextFile f;
    assign_text_file(f, "  ");
    text_rewrite(f);
    EXPECT_EQ(io_result(), 0);
    // 300 characters overflow the 128-byte buffer, so data reaches the null device before the
    // close as well as during it. All of it vanishes, and the later read finds the end of the file
    // at once.
    text_write_line(f, std::string(300, 'z'));
    text_close(f);
    EXPECT_EQ(io_result(), 0);
    text_reset(f);
    EXPECT_EQ(io_result(), 0);
    EXPECT_TRUE(text_eof(f));
    text_close(f);
    EXPECT_EQ(console, "");
}

TEST_F(TextFileTest, FiveTriesEachWithItsErrorLine) {
    tmp.write("busy.dat", "x");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor number. Once it is closed again, a limit equal to
    // that number leaves no descriptor that an open could get. Only the soft limit is lowered, so
    // it can be raised again afterwards.
    int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Exact case: looking for another case would itself need a descriptor.
    std::int16_t h = file_open("busy.dat  ", 0);
    TextFile f;
    assign_text_file(f, "busy.dat");
    text_append(f);
    std::uint16_t append_result = io_result();
    ::setrlimit(RLIMIT_NOFILE, &old);
    // The results were kept in variables and are checked only now that the limit is back, because
    // reading the file below needs a descriptor again.
    EXPECT_EQ(h, -1);
    EXPECT_EQ(append_result, 65535);  // there, but it cannot be opened: not re-created
    std::string line = " DOS error [too many open files] on file [busy.dat] \r\n";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += line;
    EXPECT_EQ(console, ten);  // five tries for each open
    EXPECT_EQ(tmp.read("busy.dat"), "x");
}

TEST_F(TextFileTest, RenameAndErase) {
    write_text("Order.Frm", "form");
    // The rename has to find the file under another case, and so does the erase that follows.
    // file_rename returns its DOS code directly, whereas text_erase leaves its code for io_result;
    // 2 means file not found in both.
    EXPECT_EQ(file_rename("ORDER.FRM", "order.bak"), 0);
    TextFile f;
    assign_text_file(f, "ORDER.BAK");
    text_erase(f);
    EXPECT_EQ(io_result(), 0);
    EXPECT_FALSE(tmp.exists("order.bak"));
    text_erase(f);
    EXPECT_EQ(io_result(), 2);
    EXPECT_EQ(file_rename("nothing", "x"), 2);
}

TEST_F(TextFileTest, AppendWaitsForAnotherAppendThenGivesUp) {
    tmp.write("log.txt", "old\r\n");
    dos::DosResult other = dos::open_file("log.txt", 2);
    ASSERT_TRUE(other.ok());
    // The lock is held through a second handle in this same process, so the append is refused only
    // if locks belong to the open handle and not to the process.
    ASSERT_TRUE(dos::lock_region(static_cast<int>(other.value), 0, 0, 0).ok());
    // A short wait lets the append give up quickly. The setting outlives this append, so a longer
    // one is set before the append that should succeed.
    set_append_lock_wait(100);
    TextFile f;
    assign_text_file(f, "log.txt");
    text_append(f);
    EXPECT_EQ(io_result(), 65535);
    EXPECT_EQ(f.handle, -1);
    // A lock that never comes free gives one error line when the wait is over, unlike an open that
    // fails, which is tried five times with a line for each try.
    EXPECT_EQ(console, " DOS error [33] on file [log.txt] \r\n");
    // Reads are never held up by an append.
    text_reset(f);
    EXPECT_EQ(io_result(), 0);
    text_close(f);
    dos::close_file(static_cast<int>(other.value));  // the other node is done
    set_append_lock_wait(10000);
    write_text("log.txt", "new", true);
    EXPECT_EQ(tmp.read("log.txt"), "old\r\nnew");
}

// Two processes append records of several buffers each to one file at the same time;
// every record must arrive whole.
TEST_F(TextFileTest, ConcurrentAppendsNeverInterleave) {
    constexpr int records = 60;
    // Each record is over 300 bytes, so it leaves in at least three writes. It stays whole only if
    // the lock taken by text_append is held until text_close has written the last piece.
    auto append_records = [](char node) {
        for (int i = 0; i < records; ++i) {
            TextFile f;
            assign_text_file(f, "ccorder.dat");
            text_append(f);
            // A child leaves through _exit so that it does not run on into the parent's test code
            // or its exit handlers. Code 2 tells the parent that an append failed.
            if (io_result() != 0) _exit(2);
            std::string id = std::string(1, node) + std::to_string(i);
            text_write_line(f, "BEGIN " + id);
            for (int k = 0; k < 4; ++k) text_write_line(f, std::string(70, node));
            text_write_line(f, "END " + id);
            text_close(f);
        }
    };
    pid_t kids[2];
    for (int n = 0; n < 2; ++n) {
        kids[n] = ::fork();
        ASSERT_GE(kids[n], 0);
        if (kids[n] == 0) {
            append_records(static_cast<char>('A' + n));
            _exit(0);
        }
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(k, &status, 0), k);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string text = tmp.read("ccorder.dat");
    std::vector<std::string> lines;
    for (std::size_t p = 0, q; (q = text.find("\r\n", p)) != std::string::npos; p = q + 2)
        lines.push_back(text.substr(p, q - p));
    // Two processes, 60 records each and 6 lines per record make 720 lines; a lost or torn record
    // changes the count or the pattern checked below.
    ASSERT_EQ(lines.size(), 2u * records * 6);
    // Records of the two nodes may follow each other in any order, but each group of six lines
    // must carry one node letter and end with the number it began with.
    for (std::size_t r = 0; r < lines.size(); r += 6) {
        ASSERT_EQ(lines[r].rfind("BEGIN ", 0), 0u) << r;
        std::string id = lines[r].substr(6);
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(lines[r + k], std::string(70, id[0])) << r;
        EXPECT_EQ(lines[r + 5], "END " + id) << r;
    }
}

// A program that files orders away renames a new ccorder.dat over the old one while it
// holds the lock (or removes the file); an append that waited for that lock writes into
// the file the name names afterwards, never into the nameless old one.
TEST_F(TextFileTest, AnAppendThatWaitedWritesIntoTheFileThatReplacedTheOld) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "the old file removed" : "a new file renamed over the old");
        tmp.write("ccorder.dat", "OLD\r\n");
        dos::DosResult other = dos::open_file("ccorder.dat", 2);
        ASSERT_TRUE(other.ok());
        // The lock is taken before the thread starts, so the append meets it already held.
        ASSERT_TRUE(dos::lock_region(static_cast<int>(other.value), 0, 0, 0).ok());
        std::thread filer([&] {
            ::poll(nullptr, 0, 200);  // the append is waiting by now (or soon is)
            if (remove) {
                ::unlink(tmp.file("ccorder.dat").c_str());
            } else {
                tmp.write("new.tmp", "KEPT\r\n");
                ::rename(tmp.file("new.tmp").c_str(), tmp.file("ccorder.dat").c_str());
            }
            // Closing the handle releases the lock, so it comes after the name has been changed.
            // The other way round, the append could get in while the old file still had its name.
            dos::close_file(static_cast<int>(other.value));
        });
        TextFile f;
        assign_text_file(f, "ccorder.dat");
        text_append_record(f);
        // Results are only stored until the thread is joined. An ASSERT that returned before the
        // join would destroy a running std::thread, which ends the whole program.
        const std::uint16_t opened = io_result();
        text_write(f, "RECORD\r\n");
        text_close(f);
        const std::uint16_t closed = io_result();
        filer.join();
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(closed, 0);
        // After a removal the append creates the file anew, so the record stands alone; after a
        // rename it follows the text of the new file. The old text must not show up in either
        // case.
        EXPECT_EQ(tmp.read("ccorder.dat"), remove ? "RECORD\r\n" : "KEPT\r\nRECORD\r\n");
    }
}

}  // namespace
