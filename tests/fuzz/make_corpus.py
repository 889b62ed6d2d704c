#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Seeds are small, well-formed inputs of each family plus the inputs that once
found a fault (named "regress-..."). Run it after changing a seed here; files
that campaigns add to a corpus folder by hand are left alone.
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SEEDS = {}


def seed(target, name, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    SEEDS.setdefault(target, {})[name] = data


def des3_ecb(key, data):
    """DES-EDE3 in ECB mode by the openssl command (no padding)."""
    return subprocess.run(
        ["openssl", "enc", "-des-ede3", "-nopad", "-K", key.encode().hex()],
        input=data, stdout=subprocess.PIPE, check=True).stdout


def string_list(texts):
    return b"".join(struct.pack(">H", len(t)) + t for t in texts)


# ---- common ----
seed("common_text", "url", b"\x00\x20http://h.example:8080/a/b.mp4?x=1&y=%41+b")
seed("common_text", "regress-numeric-host", b"0\x000")
seed("common_text", "path", b"\x01\x10/home/u/Doc uments/File.JPEG")
seed("common_text", "path-windows", b"\x01\x08c:\\tovira\\sub\\")
seed("common_text", "tokens", b"\x02;;\nab;;cd;;;;ef\r\nline2\n\nk = v; key=\"quoted value\"")
seed("common_text", "des3", b"\x03" + b"0123456789abcdefghijklmn" + b"plain text to cipher")
seed("common_text", "des3-hex", b"\x03" + b"0123456789abcdefghijklmn" + b"a1b2c3d4e5f60718")

# The masker: a first byte with the count of registered values (low three
# bits) and which of the first five are live (the bits above), the values,
# each ended by 0x1F, then the text.
def masker(values, text, live=0):
    return bytes([len(values) | live << 3]) + b"".join(v + b"\x1f" for v in values) + text

seed("common_secret_mask", "forms", masker([], b"GET http://h/api?uid=5&sessionkey=SK1&x=1 {\"token\" : \"T0K\"}\r\n"
     b"Authorization: Bearer abc.def\r\nd=%7B%22token%22%3A%22T3%22%7D ftp://user:pw9@host/a next=%3Fkey%3DK3Y%26a"))
seed("common_secret_mask", "registered", masker([b"S3ssionK3y", b"4321", b"p@ss word/1"],
     b"k=S3ssionK3y&x=1 port 14321 code 4321. u=p%40ss%20word%2F1 key=****(4321) S3ssionK3yS3ssionK3y"))
seed("common_secret_mask", "masked-already", masker([b"13800138000"],
     b"msg=****(11) token=****(12)&code: ****(3) {\"token\":\"****(5)\"} phone_no=****(11)check_code=****(6)"))
# A registered value after a "://" or as a URL's user name stayed readable.
seed("common_secret_mask", "regress-value-after-scheme", masker([b"//r9XkQ2mZ"], b"session_key://r9XkQ2mZ"))
seed("common_secret_mask", "regress-value-as-url-user", masker([b"13800138000"], b"http://phone13800138000:x@h/"))
# A second pass masked these again.
seed("common_secret_mask", "regress-unclosed-escaped-quote", masker([], b'pass:\\"a'))
seed("common_secret_mask", "regress-unclosed-encoded-quote", masker([], b"token=%22abcdef"))
seed("common_secret_mask", "regress-quote-inside-value", masker([], b"%22token=b%22 %22%3D3"))
seed("common_secret_mask", "regress-value-holds-mask-head", masker([b": ****(1"], b"Auth: c"))
seed("common_secret_mask", "live", masker([b"sk-alice-session", b"13900000000", b"line-one\nline-two"],
     b"/record?k=sk%2Dalice%2Dsession phone=13900000000 a line-one\nline-two b", live=0b101))
# A header's value that began with a quote was masked to its closing quote
# only; a backslash before a line end carried a quoted value over it.
seed("common_secret_mask", "regress-header-value-in-quotes", masker([], b'Authorization: "Basic" dXNlcjpwYXNz'))
seed("common_secret_mask", "regress-escaped-line-end", masker([], b'{"pass":"ab\\\n"token":"SECRET"}'))
# A registered value that began with the blank after a header's colon hid
# the header: the rest of its value stayed readable.
seed("common_secret_mask", "regress-value-takes-header-blank", masker([b" p@ssw0rd"], b"X-Auth-Token: p@ssw0rd rest"))
# A header without a blank after its colon was masked up to its value's
# first blank only.
seed("common_secret_mask", "regress-header-without-blank", masker([],
     b"Authorization:Bearer abc\r\nx-session-key\t:s1 s2\nTOKEN://h/a b"))
# A %22-quoted value past a URL authority's end ran on to a closing quote
# that the next value then masked.
seed("common_secret_mask", "regress-quoted-value-past-authority",
     masker([], b"t://2d=%7B%22token%22%3A%22T3%21\xff token=[nT3%22%7\x00a"))
# A block that began at a URL authority's end was left or masked by where
# its closing bracket stood, which a later value then masked.
seed("common_secret_mask", "regress-block-at-authority-end", masker([b"138005"],
     b'\x00lK3y\x1f4322\xff\xff\xff\xffp://ph\xectoken=[n:"**3soi321\x1fp@\x01\x00\x1f4\x011\x1f=*) '
     b'{"=token":"*322\x1f.1\x1fp@ss w\x00\x1f4321\x1fp@\x01\x00\x1f4321]: :/****(5)"_\x00h: :***)]]]]11) '
     b'token=[**)*f(2)['))

seed("common_app_config", "hosts", '<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <hosts>\n'
     '    <login url="udp://login.example:9000"/>\n    <!-- update server -->\n'
     '    <update url="http://update.example/ver?a=1&amp;b=2"/>\n    <file/>\n  </hosts>\n</config>\n')
seed("common_app_config", "no-hosts", "<config><debuglog><talvo value=\"1\"/></debuglog></config>")
seed("common_app_config", "cut-short", "<config><hosts><update url=\"http://u")
seed("common_app_config", "deep", "<c><hosts>" + "<h>" * 300)
seed("common_time_text", "server-time", "2024-05-06 07:08:09")
seed("common_time_text", "leading-text", "  at 2024/2/30 23:59:59 and 7")
seed("common_time_text", "long-runs", "1" * 40 + "-99999999999-3 4:5:6")
seed("common_time_text", "before-1970", "1969-12-31 23:59:59")

# Op 0: a command-line text; op 1: arguments (0x1F between them) quoted and
# split back; op 2: option, default name, program path, further arguments;
# op 3: a version, an installer size and digest.
seed("common_command_line", "text", b"\x00" + b'update_big_version "http://h/a b.exe" 1024 a\\\\"b\\" c\td ""')
seed("common_command_line", "quotes-in-quotes", b"\x00" + b'"a ""quoted"" word" \\\\\\"x "unclosed')
seed("common_command_line", "arguments", b"\x01" + b"\x1f".join([b"plain", b"two words", b"", b'q"uote',
     b"trail\\", b"back\\\\\"slash"]))
seed("common_command_line", "option-given", b"\x02" + b"\x1f".join([b"-config", b"app.conf", b"zentor_app",
     b"-CONFIG", b"/etc/given.conf"]))
seed("common_command_line", "default-beside", b"\x02" + b"\x1f".join([b"-config", b"app.conf",
     b"opt/tovira/zentor_app", b"-config"]))
# A program path longer than the folder's buffer: the default was looked up
# in a folder above the program's.
seed("common_command_line", "regress-long-program-path", b"\x02" + b"\x1f".join([b"-config", b"app.conf",
     b"a/" + b"b" * 200 + b"/" + b"c" * 200 + b"/zentor_app"]))
seed("common_command_line", "update-arguments", b"\x03" + b"\x1f".join([b"2.3.9", b"104857600", b"a" * 64]))

# ---- platform ----
SEP = b"\x01\x02"
seed("platform_ini", "write-crlf", b"\x00" + SEP.join([b"Version", b"ver", b"2.2.0",
     b"\xef\xbb\xbf; c\r\n[Version]\r\n  Ver = 2.1.3  \r\nq=\" p \"\r\n\r\n[Other]\r\nx=1\r\n"]))
seed("platform_ini", "delete-key", b"\x01" + SEP.join([b"a", b"k", b"", b"[a]\nk=1\nk=2\n[b]\nk=3"]))
seed("platform_ini", "delete-section", b"\x02" + SEP.join([b"b", b"", b"", b"[a]\nk=1\n[b]\nk=3\n"]))
# A rewrite kept the other lines' bytes: a stray CR and mixed line ends.
seed("platform_ini", "regress-line-ends", b"\x00" + SEP.join([b"A", b"k", b"22",
     b"[A]\nk=1\nv=\r\r\n[G\r\r\n[B]\r\nx=2\r\n[C]\ny=3"]))

# Op 0: a hive file, key, value name and data (0x1E between them); op 1: a
# user-dirs.dirs; op 2: a folder written as XDG_DOCUMENTS_DIR.
def hive(text, key, name, value):
    return "\x00" + "\x1e".join([text, key, name, value])

seed("platform_user_files", "hive", hive("Windows Registry Editor Version 5.00\n\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\tovira]\n@=\"URL:tovira\"\n\"URL Protocol\"=\"\"\n"
     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\tovira\\Shell\\Open\\Command]\n"
     "@=\"\\\"/opt/t/Tovira\\\" \\\"%1\\\"\"\n\"Bin\"=hex:01,02\n",
     "SOFTWARE\\Classes\\tovira\\DefaultIcon", "", "/opt/t/icon.png,0"))
seed("platform_user_files", "hive-other-hive", hive("[HKEY_CURRENT_USER\\X]\r\n\"a\"=\"b\"\r\n"
     "[HKEY_LOCAL_MACHINE\\software\\CLASSES\\Tovira]\r\n\"url protocol\"=\"x\"\r\n[broken\r\n",
     "\\Software\\Classes\\tovira\\", "URL PROTOCOL", "quote \" back \\ nl \n"))
seed("platform_user_files", "user-dirs", "\x01# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk top\"\n"
     "  XDG_DOCUMENTS_DIR=\"/data/My \\\"Docs\\\"/\" # trailing\n")
seed("platform_user_files", "user-dirs-relative", "\x01XDG_DOCUMENTS_DIR=Docs\nXDG_DESKTOP_DIR=${HOME}\n")
# A value named twice: the set one went to the later line, reading took the first.
seed("platform_user_files", "regress-value-named-twice", hive("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Tovira]\r\n"
     "\"url protocol\"=\"x\"\r\n\"URL Protocol\"=\"y\"\r\n", "\\Software\\Classes\\tovira\\", "URL PROTOCOL", "z"))
seed("platform_user_files", "hive-header-trailing-blanks", hive("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes] \r\n"
     "\"URL Protocol\"=\"c\"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\tovira]\t\r\r\n\"URL Protocol\"=\"x\"\r\n",
     "SOFTWARE\\Classes", "url protocol", "y"))
# A zero byte in the value cut the folder's path short.
seed("platform_user_files", "regress-zero-byte", "\x02/srv\x00/docs")
seed("platform_user_files", "written-folder", "\x02/srv/lessons/a \"b\" $c #d\\e//")

def tiny_mp4(*args):
    """A small MP4 made by ffmpeg (None when ffmpeg is missing)."""
    import shutil
    import tempfile
    if shutil.which("ffmpeg") is None:
        return None
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "x.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-threads", "1"] + list(args) +
                       ["-fflags", "+bitexact", "-flags", "+bitexact", "-map_metadata", "-1", out],
                       check=True)
        with open(out, "rb") as f:
            return f.read()

VIDEO = ["-f", "lavfi", "-i", "testsrc=size=32x32:rate=5:duration=3"]
AUDIO = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=3"]
X264 = ["-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p"]
AAC = ["-c:a", "aac", "-b:a", "8k"]
for name, args in (("lesson", VIDEO + AUDIO + X264 + AAC + ["-movflags", "+faststart"]),
                   ("video-index-last", VIDEO + X264),
                   ("audio-only", AUDIO + AAC)):
    mp4 = tiny_mp4(*args)
    if mp4 is not None:
        # Op byte: duration, cut (from second 1), join, join of the editing layer.
        for op, what in ((0, "duration"), (5, "cut"), (2, "join"), (3, "combine"),
                         (0x20, "layout")):
            if name == "lesson" or op in (1, 5, 2, 0x20):
                seed("platform_remux", name + "-" + what, bytes([op]) + mp4)

def mp4_box(data, path, start=0, end=None):
    """Offset and size of the box at path (names, index into same-named boxes)."""
    end = len(data) if end is None else end
    name, index = path[0]
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind.decode("latin-1") == name:
            if index == 0:
                return (at, size) if len(path) == 1 else mp4_box(data, path[1:], at + 8, at + size)
            index -= 1
        at += size
    raise ValueError(path)

lesson = tiny_mp4(*(VIDEO + AUDIO + X264 + AAC + ["-movflags", "+faststart"]))
if lesson is not None:
    # The audio track's chunks point past the end: it declares samples but
    # gives no packet (a join kept writing the video alone).
    at, size = mp4_box(lesson, [("moov", 0), ("trak", 1), ("mdia", 0), ("minf", 0), ("stbl", 0), ("stco", 0)])
    count = struct.unpack(">I", lesson[at + 12:at + 16])[0]
    broken = bytearray(lesson)
    broken[at + 16:at + 16 + 4 * count] = struct.pack(">I", 0x7FFFFFF0) * count
    seed("platform_remux", "regress-audio-without-packets", b"\x02" + bytes(broken))
    seed("platform_remux", "layout-audio-without-packets", b"\x20" + bytes(broken))
    # A data reference box without entries: FFmpeg refuses the file, whose
    # tables are whole (the block-copy join wrote an output nothing opens).
    at, size = mp4_box(lesson, [("moov", 0), ("trak", 1), ("mdia", 0), ("minf", 0), ("dinf", 0), ("dref", 0)])
    broken = bytearray(lesson)
    broken[at + 12:at + 16] = struct.pack(">I", 0)
    seed("platform_remux", "regress-dref-without-entries", b"\x02" + bytes(broken))

# Two A/V segments of which the block copy reads the layout: moov at the end
# (as the recorder writes them), reordered frames, a fragmented file it
# refuses.
for name, args in (("layout-moov-last", VIDEO + AUDIO + X264 + AAC),
                   ("layout-reordered", VIDEO + ["-c:v", "libx264", "-preset", "medium", "-bf", "2",
                                                 "-g", "5", "-pix_fmt", "yuv420p"]),
                   ("layout-fragmented", VIDEO + X264 + ["-movflags", "frag_keyframe+empty_moov"])):
    mp4 = tiny_mp4(*args)
    if mp4 is not None:
        seed("platform_remux", name, b"\x20" + mp4)
        seed("platform_remux", name + "-join", b"\x02" + mp4)

# A reply's head lines, "\n" between them, 0x1E, its body.
def reply(lines, body=b""):
    return "\n".join(lines).encode("latin-1") + b"\x1e" + body

seed("platform_http_headers", "resumed", reply(["HTTP/1.1 206 Partial Content", "Content-Length: 5",
     "Content-Range: bytes 100-104/105", "ETag: \"x\""], b"abcde"))
seed("platform_http_headers", "redirected", reply(["HTTP/1.1 200 OK", "Content-Length: 10",
     "content-range:   BYTES 7-9/10"], b"0123456789 and more"))
seed("platform_http_headers", "continue", reply(["HTTP/1.0 200 OK", "Content-Range: bytes */10"], b"to the close"))
seed("platform_http_headers", "in-chunks", reply(["HTTP/1.1 200 OK", "Transfer-Encoding: identity, CHUNKED"],
     b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "no-content", reply(["HTTP/1.1 204 No Content", "Content-Length: 0"]))
seed("platform_http_headers", "unstated-range", reply(["HTTP/1.1 206 Partial Content",
     "Content-Range: bytes 5-9/*", "Content-Length: 5"], b"56789"))
# A de-chunked body was taken for one ended by the close; bodies ended by
# the close were taken for framed ones under these status lines; two lengths
# let a body end at either.
seed("platform_http_headers", "regress-chunked-comma", reply(["HTTP/1.1 200 OK", "Transfer-Encoding: chunked,"],
     b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "regress-http2-line", reply(["HTTP/2 200", "Connection: close"], b"to the close"))
seed("platform_http_headers", "regress-lower-case", reply(["http/1.1 404 Not Found"], b"<html>404</html>"))
seed("platform_http_headers", "regress-mixed-case", reply(["Http/1.1 200 OK", "Content-Length: 4"], b"body"))
seed("platform_http_headers", "regress-two-lengths", reply(["HTTP/1.1 200 OK", "Content-Length: 30",
     "Content-Length: 10"], b"0123456789"))
# libcurl cuts any white space after a coding: these bodies came in chunks
# but were taken for bodies ended by the close; libcurl takes the codings of
# each line alone, not a folded line's rest: that body ended by the close
# was taken for one in chunks; a length sent beside chunks was not told; a
# head line that begins with a NUL byte ends what libcurl reads (no body),
# which the check took for a fault.
seed("platform_http_headers", "regress-chunked-form-feed", reply(["HTTP/1.1 200 OK",
     "Transfer-Encoding: chunked\f,"], b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "regress-chunked-vertical-tab", reply(["HTTP/1.1 200 OK",
     "Transfer-Encoding: identity, chunked\v ,identity"], b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "regress-chunked-on-a-folded-line", reply(["HTTP/1.1 200 OK",
     "Transfer-Encoding: identity,", " chunked"], b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "regress-chunks-beside-length", reply(["HTTP/1.1 200 OK", "Content-Length: 30",
     "Transfer-Encoding: chunked"], b"5\r\nhello\r\n0\r\n\r\n"))
seed("platform_http_headers", "regress-nul-line", reply(["HTTP/1.1 200 OK", "\0X: y", "Content-Length: 5"],
     b"hello"))

# ---- wirra ----
def copy_journal(folders, renames):
    out = b"zv-copy-journal 1\n"
    for f in folders:
        out += b"folder %d\n%s\n" % (len(f), f)
    for temp, target in renames:
        out += b"temp %d\n%s\ntarget %d\n%s\n" % (len(temp), temp, len(target), target)
    return out + b"end\n"


# Op byte, the installation folder's entries, the copy's items, the journal
# (0x1E between them); 0x1F between entries; paths below the installation
# folder, or below the folder beside it when they start with "/".
def journal_case(op, tree=(), items=(), journal=b""):
    return (bytes([op]) + b"\x1f".join(tree) + b"\x1e" + b"\x1f".join(items) + b"\x1e"
            + (journal if isinstance(journal, bytes) else b"\x1f".join(journal)))


seed("platform_copy_journal", "renames", journal_case(0, [b"f.a.so.copy-AbC123", b"fa.so",
     b"fconfig/.ver.ini.copy-x9Y8z7"], journal=[b"F", b"Fconfig", b"R.a.so.copy-AbC123\x1da.so",
     b"Rconfig/.ver.ini.copy-x9Y8z7\x1dconfig/ver.ini"]))
seed("platform_copy_journal", "folders-only", journal_case(0, [b"dlib", b"flib/.x.copy-AAAAAA"],
     journal=[b"F", b"Flib"]))
seed("platform_copy_journal", "link-inside-folder", journal_case(0, [b"dreal", b"lalias\x1dprog/real",
     b"freal/.b.copy-QwErTy"], journal=[b"Falias", b"Ralias/.b.copy-QwErTy\x1dalias/b"]))
seed("platform_copy_journal", "journal-unreadable", journal_case(0, [b"f.copy-journal"]))
seed("platform_copy_journal", "journal-is-link", journal_case(0, [b"l.copy-journal\x1doutside/victim"]))
seed("platform_copy_journal", "copy-items", journal_case(2, items=[b"bin/new.so", b"config\\ver.ini",
     b"/prog/abs.txt", b"../prog/up.txt"], journal=[b"F"]))
# Journals that made recovery act outside the installation folder: a folder
# above it swept of temporary files, a rename through "..", and a rename and
# sweep through a link made inside the folder.
seed("platform_copy_journal", "regress-parent-folder", journal_case(0, journal=[b"F", b"F.."]))
seed("platform_copy_journal", "regress-rename-through-parent", journal_case(0, journal=[b"F../outside",
     b"R../outside/.victim.copy-AbC123\x1d../outside/victim"]))
seed("platform_copy_journal", "regress-rename-through-link", journal_case(0, [b"lout\x1doutside"],
     journal=[b"Fout", b"Rout/.victim.copy-AbC123\x1dout/victim"]))
seed("platform_copy_journal", "raw-folders-only", journal_case(1, journal=copy_journal([b"/opt/tovira",
     b"/opt/tovira/lib"], [])))
seed("platform_copy_journal", "raw-renames", journal_case(1, journal=copy_journal([b"/opt/tovira"], [
    (b"/opt/tovira/.a.so.copy-AbC123", b"/opt/tovira/a.so"),
    (b"/opt/tovira/config/.ver.ini.copy-x9Y8z7", b"/opt/tovira/config/ver.ini")])))
seed("platform_copy_journal", "raw-newline-in-path", journal_case(1, journal=copy_journal([b"/opt/t\nx"], [])))
seed("platform_copy_journal", "raw-cut", journal_case(1, journal=copy_journal([b"/opt/tovira"], [])[:-3]))
seed("platform_copy_journal", "over-unfinished", journal_case(4, [b"f.x.so.copy-AbC123"], journal=[b"F"]))
seed("platform_copy_journal", "over-unfinished-then-copy", journal_case(6, [b"dlib", b"flib/.x.so.copy-AbC123"],
     items=[b"lib/x.so", b"a.so"], journal=[b"Flib"]))

seed("platform_http_reply", "resumed", b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-1999/2000\r\n"
     b"ETag: \"5f3a-7d0\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\nContent-Length: 1000\r\n"
     + SEP + b"zv-download-validator 1\netag \"5f3a-7d0\"\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n"
     b"length 2000\n")
seed("platform_http_reply", "weak-etag", b"ETag: W/\"x\"\r\ncontent-range: bytes */2000\r\n" + SEP
     + b"zv-download-validator 1\nlength 5\n")


# Op byte (bits 0-2 the validator file's kind: none, file, FIFO, folder, link,
# then none, file, FIFO beside a working file that is a link, with bit 3 a
# hard link; bits 3-4 the working file's: none, file, FIFO, folder; bit 5 each
# attempt opens anew; 6 no ETag; 7 no Last-Modified), the validator's text,
# the working file, the server's file, then two bytes per attempt (bits 0-1
# the version, 2 no ranges, 3 an error status, 4-7 cut after 64 * n bytes;
# then bits 0-3 the reply's shape: 0 plain, 1 no length, 2 "chunked,", 3 a
# 206 of half the rest stating "*", 4 an "HTTP/2" status line, 5 a lower-case
# one, 6 two lengths, 7 a 204, 8 "chunked\f,", 9 chunks beside the length (a
# cut body's chunks ended all the same); bits 4-5 the HEADs' fault: 1 a
# reset, 2 a redirect to itself, 3 a lower-case status line; bit 6 a HEAD
# asked first). An attempt given as one number has the plain shape.
def download_case(op, validator, working, server, attempts):
    pairs = b"".join(bytes(a) if isinstance(a, tuple) else bytes([a, 0]) for a in attempts)
    return bytes([op]) + validator + b"\x1e" + working + b"\x1e" + server + b"\x1e" + pairs

SERVER_FILE = bytes(b for b in range(256) if b != 0x1E) * 2  # no field separator inside
ETAG = b'"%016x"' % 0  # no server's: a validator of another file
seed("platform_http_download", "fresh", download_case(0, b"", b"", SERVER_FILE, [0x20, 0x00]))
seed("platform_http_download", "cut-then-resume", download_case(0x20, b"", b"", SERVER_FILE, [0x30, 0x50]))
seed("platform_http_download", "changed-between", download_case(0x20, b"", b"", SERVER_FILE, [0x20, 0x31, 0x02]))
seed("platform_http_download", "error-then-no-ranges", download_case(0, b"", b"", SERVER_FILE, [0x08, 0x14]))
seed("platform_http_download", "kept-other-file", download_case(0x09, b"zv-download-validator 1\netag " + ETAG
     + b"\nlength 512\n", b"stale bytes", SERVER_FILE, [0x00]))
seed("platform_http_download", "kept-by-date", download_case(0x49, b"zv-download-validator 1\nlast-modified "
     b"Mon, 01 Jan 2024 00:00:00 GMT\nlength 512\n", SERVER_FILE[:100], SERVER_FILE, [0x00]))
seed("platform_http_download", "validator-link", download_case(0x0c, b"zv-download-validator 1\nlast-modified "
     b"Mon, 01 Jan 2024 00:00:00 GMT\nlength 512\n", b"x" * 300, SERVER_FILE, [0x00]))
seed("platform_http_download", "validator-fifo", download_case(0x0a, b"", b"abc", SERVER_FILE, []))
seed("platform_http_download", "validator-folder", download_case(0x0b, b"", b"abc", SERVER_FILE, [0x01]))
# A FIFO as the working file held the download's open for ever.
seed("platform_http_download", "regress-working-fifo", download_case(0x10, b"", b"abc", SERVER_FILE, [0x00]))
seed("platform_http_download", "working-folder", download_case(0x19, b"", b"", SERVER_FILE, [0x00]))
# A link as the working file: its file was emptied and written, then the link
# was put in the target's place.
seed("platform_http_download", "regress-working-link", download_case(0x05, b"", b"other file", SERVER_FILE, [0x00]))
seed("platform_http_download", "regress-working-link-kept", download_case(0x46, b"zv-download-validator 1\n"
     b"last-modified Mon, 01 Jan 2024 00:00:00 GMT\nlength 512\n", SERVER_FILE[:100], SERVER_FILE, [0x00]))
# A second name of a file elsewhere as the working file: that file was emptied
# and written, or written on behind its bytes.
seed("platform_http_download", "regress-working-hard-link",
     download_case(0x0d, b"", b"other file", SERVER_FILE, [0x00]))
seed("platform_http_download", "regress-working-hard-link-kept", download_case(0x4e, b"zv-download-validator 1\n"
     b"last-modified Mon, 01 Jan 2024 00:00:00 GMT\nlength 512\n", SERVER_FILE[:100], SERVER_FILE, [0x00]))
seed("platform_http_download", "shapes-resumed", download_case(0x20, b"", b"", SERVER_FILE,
     [(0x30, 1), (0x00, 3), (0x00, 3), (0x00, 2)]))
seed("platform_http_download", "regress-no-length-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 1)]))
seed("platform_http_download", "regress-http2-line-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 4)]))
seed("platform_http_download", "regress-lower-case-error", download_case(0, b"", b"", SERVER_FILE, [(0x08, 5)]))
seed("platform_http_download", "regress-two-lengths-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 6)]))
seed("platform_http_download", "chunked-comma", download_case(0, b"", b"", SERVER_FILE, [(0x00, 2)]))
seed("platform_http_download", "regress-unstated-range", download_case(0, b"", b"", SERVER_FILE,
     [(0x30, 2), (0x00, 3)]))
seed("platform_http_download", "regress-no-content", download_case(0, b"", b"", SERVER_FILE, [(0x00, 7)]))
seed("platform_http_download", "chunked-form-feed", download_case(0x20, b"", b"", SERVER_FILE,
     [(0x30, 8), (0x00, 8)]))
seed("platform_http_download", "chunks-beside-length", download_case(0, b"", b"", SERVER_FILE, [(0x00, 9)]))
# A cut body re-chunked beside its length, and a body ended by the close
# after a first HEAD that did not complete, were taken whole.
seed("platform_http_download", "regress-rechunked-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 9)]))
seed("platform_http_download", "regress-head-reset-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 0x51)]))
seed("platform_http_download", "regress-head-loop-cut", download_case(0, b"", b"", SERVER_FILE, [(0x30, 0x61)]))
seed("platform_http_download", "regress-head-lower-case-cut", download_case(0, b"", b"", SERVER_FILE,
     [(0x30, 0x71)]))
seed("platform_http_download", "head-asked-first", download_case(0x20, b"", b"", SERVER_FILE,
     [(0x30, 0x41), (0x00, 0x41)]))
seed("platform_http_download", "past-the-end", download_case(0x89, b"zv-download-validator 1\netag x\n"
     b"length 512\n", b"y" * 600, SERVER_FILE, [0x00]))

def wirra_packet(module, command, body, length=None):
    length = len(body) if length is None else length
    return struct.pack(">BBBBHHII", 16, 1, 0, 1, module, command, 0, length) + body

seed("wirra_packet", "reply", b"\x05" + wirra_packet(0, 1, string_list([b"ok", b"30820122"])))
seed("wirra_packet", "empty-body", b"\x00" + wirra_packet(2, 7, b""))
seed("wirra_packet", "short-body", b"\x11" + wirra_packet(0, 2, b"\x00\x05ab", 40))
seed("wirra_packet", "unknown-length", b"\x02" + wirra_packet(0, 3, b"xyz", 0xFFFFFFFF))

def longlink_packet(module, command, seq, body, flags=0, length=None):
    length = len(body) if length is None else length
    return struct.pack(">BBBBHHII", 16, 1, flags, 1, module, command, seq, length) + body

# The long link's frame reader: a piece-size byte, then the received stream.
seed("wirra_longlink_frame", "identify-answer-and-noop",
     b"\x07" + longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"ok", b"1", b"2024-05-06 07:08:09"]))
     + longlink_packet(0, 10, 0xFFFFFFFF, b""))
seed("wirra_longlink_frame", "push-and-answer",
     b"\x40" + longlink_packet(5, 6, 0, b"\x11" * 32, flags=1) + longlink_packet(3, 7, 42, b"\x22" * 16))
seed("wirra_longlink_frame", "partial", b"\x03" + longlink_packet(3, 7, 9, b"abc" * 20, length=100))
seed("wirra_longlink_frame", "over-the-bound", b"\x10" + longlink_packet(3, 7, 9, b"", length=20971521))
seed("wirra_longlink_frame", "bad-version", b"\x10" + b"\x10\x02" + bytes(14))

def aes_cbc(key, iv, data):
    """AES-128-CBC with PKCS #7 padding by the openssl command."""
    return subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                          input=data, stdout=subprocess.PIPE, check=True).stdout

# Op byte, 16 key and 16 IV bytes, then the received frames.
AES_KEY, AES_IV = bytes(range(16)), bytes(range(100, 116))
def pushes(*frames):
    return b"\x00" + AES_KEY + AES_IV + b"".join(frames)

seed("wirra_longlink_push", "identify-ok", pushes(
    longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"ok", b"17", b"2024-05-06 07:08:09"]))))
seed("wirra_longlink_push", "identify-refused-then-bad-time", pushes(
    longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"refuse"])),
    longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"ok", b"x", b"24-5-6"]))))
seed("wirra_longlink_push", "host-pushes", pushes(
    longlink_packet(5, 6, 0, aes_cbc(AES_KEY, AES_IV, string_list([b"hello", b"world"])), flags=1),
    longlink_packet(7, 1, 0, b"\x11" * 20, flags=1),
    longlink_packet(7, 2, 0, b"", flags=1),
    longlink_packet(3, 7, 42, b"\x22" * 16)))
seed("wirra_longlink_push", "own-pushes", pushes(
    longlink_packet(0, 254, 0, string_list([b"waiting"]), flags=1),
    longlink_packet(0, 255, 0, string_list([b"kick_out", b"bye"]), flags=1),
    longlink_packet(0, 77, 0, b"", flags=1)))

# Op byte (bit 0: bodies enciphered under the session key), then the stream
# a logged-in session receives.
def session(op, *frames):
    return bytes([op]) + b"".join(frames)

IDENTIFY_OK = longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"ok", b"17", b"2024-05-06 07:08:09"]))
seed("wirra_longlink_session", "identify-ok-twice", session(0, IDENTIFY_OK, IDENTIFY_OK))
seed("wirra_longlink_session", "identify-refused-then-ok", session(0,
    longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"refuse", b"1", b"2024-05-06 07:08:09"])),
    longlink_packet(0, 8, 0xFFFFFFFE, string_list([b"ok", b"x", b"24-5-6"]))))
seed("wirra_longlink_session", "pushes-and-answers", session(1,
    longlink_packet(5, 6, 0, string_list([b"hello", b"world"]), flags=1),
    longlink_packet(3, 7, 42, string_list([b"answer"])),
    longlink_packet(7, 2, 0, b"", flags=1),
    longlink_packet(0, 10, 43, b"")))
seed("wirra_longlink_session", "not-enciphered", session(0,
    longlink_packet(5, 6, 0, b"\x11" * 32, flags=1), longlink_packet(3, 7, 42, b"\x22" * 15)))
seed("wirra_longlink_session", "disconnect-then-more", session(1, IDENTIFY_OK,
    longlink_packet(0, 255, 0, string_list([b"kick_out", b"bye"]), flags=1),
    longlink_packet(5, 6, 0, b"after", flags=1), IDENTIFY_OK, longlink_packet(3, 7, 44, b"late")))
seed("wirra_longlink_session", "own-pushes", session(0,
    longlink_packet(0, 254, 0, string_list([b"waiting"]), flags=1),
    longlink_packet(0, 77, 0, b"", flags=1),
    longlink_packet(0, 255, 0, string_list([b"x" * 40, b"m" * 300]), flags=1)))

# The long link over a socket: op byte (bit 0: the library identifies, bit 1:
# it accepts the answer, bit 2: through a network core, bits 3-7: more copies
# of the stream), chunk byte (chunks of 1 + byte squared bytes), through a
# core a task byte (tasks 1 to byte % 4), then the stream the peer sends.
def link_stream(op, chunk, *frames, tasks=None):
    return bytes([op, chunk]) + (bytes([tasks]) if op & 4 else b"") + b"".join(frames)

seed("wirra_longlink_socket", "identify-then-packets", link_stream(0x03, 2, IDENTIFY_OK,
    longlink_packet(0, 10, 0xFFFFFFFF, b""), longlink_packet(5, 6, 0, b"push", flags=1),
    IDENTIFY_OK, longlink_packet(3, 7, 42, b"\x22" * 40)))
seed("wirra_longlink_socket", "identify-refused", link_stream(0x01, 0, IDENTIFY_OK,
    longlink_packet(3, 7, 1, b"one")))
seed("wirra_longlink_socket", "no-identify-cut-short", link_stream(0x00, 9, IDENTIFY_OK,
    longlink_packet(3, 7, 9, b"abc" * 20, length=100)))
seed("wirra_longlink_socket", "bad-header-midway", link_stream(0x02, 1,
    longlink_packet(3, 7, 1, b"x"), b"\x10\x02" + bytes(14), longlink_packet(3, 7, 2, b"y")))
seed("wirra_longlink_socket", "over-the-bound", link_stream(0x00, 255,
    longlink_packet(3, 7, 9, b"", length=20971521)))
# Many copies: the received bytes pass the read step more than once.
seed("wirra_longlink_socket", "many-copies", link_stream(0xF8, 40,
    longlink_packet(5, 6, 0, bytes(range(256)) * 12, flags=1), longlink_packet(0, 10, 5, b"n")))
# Through a core: pushes and answers interleaved, an answer twice, one to no
# task, flags that are no push.
seed("wirra_longlink_socket", "core-pushes-and-answers", link_stream(0x07, 3, IDENTIFY_OK,
    longlink_packet(5, 6, 0, b"p1", flags=1), longlink_packet(3, 7, 2, b"a2"),
    longlink_packet(5, 6, 9, b"p2", flags=1), longlink_packet(3, 7, 1, b"a1"), longlink_packet(3, 7, 1, b"again"),
    longlink_packet(3, 7, 77, b"none"), longlink_packet(3, 7, 3, b"a3", flags=3), tasks=3))
# The identify answer after a push and an answer: the library may take it
# before them (their origin says they came first).
seed("wirra_longlink_socket", "core-identify-after-push", link_stream(0x07, 3,
    longlink_packet(1, 0, 0, b"p1", flags=1), longlink_packet(3, 7, 2, b"a2"), IDENTIFY_OK,
    longlink_packet(3, 7, 1, b"a1"), tasks=2))
seed("wirra_longlink_socket", "core-bad-header", link_stream(0x04, 0, longlink_packet(3, 7, 1, b"a1"),
    b"\x11\x01" + bytes(14), longlink_packet(3, 7, 2, b"a2"), tasks=2))
seed("wirra_longlink_socket", "core-many-copies", link_stream(0x7C, 20,
    longlink_packet(5, 6, 0, bytes(range(256)) * 4, flags=1), longlink_packet(3, 7, 1, b"a1"), tasks=1))

seed("wirra_upload_files", "object", '{"restype":3,"belongtype":"1","belongto":"12345678901","filename":"/a"}')
seed("wirra_upload_files", "array", '[{"restype":3.5,"filename":"/a"},{"restype":"4","belongtype":true,"filename":"/b"}]')
seed("wirra_upload_files", "bad-entry", '[{"restype":3,"filename":"/a"},{"restype":4294967296,"filename":"/b"}]')

seed("wirra_web_config", "dialect",
     "# comment\nk0=before\n[login_server]\nip = 10.0.0.1  # trailing\nport=8000\n"
     "[ spaced ]\na=b=c\n\n=no key\nnovalue\n[urls]\nversion=3\n")
seed("wirra_web_config", "defines",
     "[define]\nHOST=api.example.net\nLOOP=xLOOPx\nFIRST=SECOND/a\nSECOND=b\n"
     "[urls]\nlogin=http://HOST/login?h=HOST\nloop=LOOP\nchain=FIRST\n")
# Chained defines that double a value each: grew without bound.
chain = "[define]\n" + "".join("%c=%c%c\n" % (c, c + 1, c + 1) for c in range(ord("a"), ord("a") + 30))
seed("wirra_web_config", "regress-define-chain", chain + "[s]\nk=a\n")
# A define turned the pair line "[=A" into "[=z]", which reads back as a header.
seed("wirra_web_config", "regress-define-makes-header", "[define]\nA=z]\n[u]\n[=A\nk=v\n")
seed("wirra_web_config", "regress-empty-define", "[define]\nE=\n[s]\na=E x\nb=x E\n")
seed("wirra_web_config", "update-section",
     "[define]\nCDN=http://cdn.example\n[pc_update]\nversion=3.2.0\ncheck_url=CDN/check\n"
     "download_url=CDN/setup.exe\nfilesize=104857600\n[urls]\nversion=7\nfile=http://web.example/urls\n"
     "[api]\nversion=8\nfile=https://web.example/api\n[base]\nversion=7\n")
seed("wirra_web_config", "error-page", "[a]\r\nb=c\r\n<html><body>404</body></html>\r\n")
seed("wirra_web_config", "accepted-empty-store", "  [s] # section\r\n=x\r\n")
seed("wirra_web_config", "filesize-too-large", "[pc_update]\nfilesize=4294967296\nversion=1\n")

def cache(config, urls, api):
    return ("***WEBCONFIG-BEGIN***\r\n" + config + "\r\n***WEBCONFIG-END***\r\n"
            "***WEBURLS-BEGIN***\r\n" + urls + "\r\n***WEBURLS-END***\r\n"
            "***WEBAPI-BEGIN***\r\n" + api + "\r\n***WEBAPI-END***")

# Op byte even: a cache file as found at start.
seed("wirra_cache_file", "saved", "\x00" + cache("[login_server]\r\nip=h.net\r\nport=8000\r\n",
                                        "[base]\r\nversion=3\r\n", "[base]\r\nversion=4\r\n"))
seed("wirra_cache_file", "bom-missing-urls", "\x00\xef\xbb\xbf***WEBCONFIG-BEGIN***\r\n[a]\r\nb=c\r\n\r\n"
     "***WEBCONFIG-END***\r\n***WEBAPI-BEGIN***\r\n\r\n***WEBAPI-END***")
# A section name holding a marker reached another store and grew the file.
seed("wirra_cache_file", "regress-marker-in-name",
     "\x00" + cache("[a***WEBURLS-BEGIN***]\r\nx=1\r\n[base]\r\nversion=evil\r\n[c]\r\nv=***WEBAPI-END***\r\n",
           "[base]\r\nversion=7\r\n", ""))

# Op byte odd: three downloads (web_config, web_urls, web_api) applied, then a restart.
seed("wirra_cache_file", "downloads", "\x01" + "\x1f".join([
    "[define]\nH=h.net\n[login_server]\nip=H\nport=8000\n[urls]\nversion=3\n",
    "[base]\nversion=3\n[page]\nhome=http://H/\n", "[base]\nversion=4\n"]))
seed("wirra_cache_file", "regress-define-makes-header",
     "\x01" + "\x1f".join(["[define]\nA=z]\n[u]\n[=A\nk=v\n", "[base]\nv=1\n", ""]))
seed("wirra_settings", "full", "[string_cipher]\nkey=00112233445566778899aabbccddeeff\n"
     "iv=ffeeddccbbaa99887766554433221100\n[login_server]\nkey_pin=ABCD\n")
seed("wirra_settings", "short-key", "[string_cipher]\nkey=0011\n")
# 32 characters without one hex byte were taken as a key.
seed("wirra_settings", "regress-no-hex-key", "[string_cipher]\nkey=" + "z" * 32 + "\n")

RS = "\x1e"
seed("wirra_login_reply", "ok", "\x00" + RS.join(["ok", "", "ok", "0", "4242", "ok", "sess-token", ""]))
seed("wirra_login_reply", "step2-refused", "\x00" + RS.join(["ok", "", "error", "0", "1", "ok", "t", ""]))
seed("wirra_login_reply", "verify", "\x00" + RS.join(["ok", "", "ok", "1", "99", "ok", "t", ""]))
seed("wirra_login_reply", "bad-key", "\x00" + RS.join(["ok", "30820122zz", "ok", "0", "1", "ok", "t", ""]))
seed("wirra_login_reply", "raw-step1", b"\x01" + RS.join(["ok", "", "ok", "0", "1", "ok", "t", ""]).encode()
     + b"\x1e" + string_list([b"ok"]) + b"\x00\x09")
seed("wirra_login_reply", "raw-step3", b"\x03" + RS.join(["ok", "", "ok", "0", "1", "ok", "t", ""]).encode()
     + b"\x1e" + b"\x00\x02ok\x00\x03abc")

# Op byte, then result, fileid, resume offset, server address, EndFile result
# (0x1E between them), then a raw BeginFile reply body. Op bit 0: the raw body
# is the reply; bit 1: the reply names another command; bits 2-3: the
# connection's address (the reply's, "files.example:9000", none).
def upload(op, begin, end="ok", raw=b""):
    return bytes([op]) + RS.join(begin + [end]).encode() + b"\x1e" + raw

seed("wirra_upload_reply", "begin-ok", upload(4, ["ok", "9000000001", "0", ""]))
seed("wirra_upload_reply", "resume", upload(4, ["ok", "77", "1000", ""]))
seed("wirra_upload_reply", "exist", upload(4, ["exist", "77", "0", ""]))
seed("wirra_upload_reply", "shift-server", upload(4, ["ok", "77", "500", "other.example:9000"]))
seed("wirra_upload_reply", "same-server", upload(0, ["ok", "77", "500", "other.example:9000"]))
seed("wirra_upload_reply", "past-end", upload(4, ["ok", "77", "3001", ""]))
seed("wirra_upload_reply", "space-full", upload(8, ["space_full", "", "", ""], "md5_err"))
seed("wirra_upload_reply", "long-fields", upload(4, ["o" * 40, "1" * 40, "2", "a" * 80], "e" * 40))
seed("wirra_upload_reply", "raw-begin", upload(5, ["ok", "1", "0", ""], raw=string_list([b"ok", b"12"])[:-1]))
seed("wirra_upload_reply", "other-command", upload(6, ["ok", "1", "0", ""]))

# Op byte, then the replies of commands 10 to 14 (0x1E between them), each
# its fields with 0x1F between them; op 1 to 5 sends that reply as a raw body.
US = "\x1f"
def account(op, replies):
    return bytes([op]) + RS.join(US.join(r) for r in replies).encode("latin-1")

seed("wirra_account_reply", "all-ok", account(0, [["ok", "1"], ["ok", "captcha-token-9"], ["ok"],
                                                  ["ok", "reg-42"], ["ok"]]))
seed("wirra_account_reply", "refused", account(0, [["refuse"], ["refuse"], ["refuse"], ["error"], ["refuse"]]))
seed("wirra_account_reply", "long-fields", account(0, [["ok", "1234567890"], ["ok", "t" * 1100],
                                                       ["o" * 80], ["ok", "r" * 80], ["ok"]]))
# A captcha token that makes the next requests too long for their 1024 bytes.
seed("wirra_account_reply", "long-token", account(0, [["ok", "1"], ["ok", "t" * 1000], ["ok"], ["ok", "r"], ["ok"]]))
seed("wirra_account_reply", "raw-captcha", bytes([2]) + RS.join(["ok" + US + "2", "\x00\x02ok\x00\x05tok", "ok",
                                                                 "ok", "ok"]).encode())

# Hosts, 0x1E, ports (";" between the items of each).
seed("wirra_host_lists", "login-servers", "10.0.0.1;login.example.net" + RS + "8000;8001")
seed("wirra_host_lists", "odd-items", "a:b:c;;" + "h" * 100 + ";x.y.z.w.v;-;_a.b" + RS + ";;80;abc;123:4;" + "9" * 30)
seed("wirra_host_lists", "address-list", "h1.example:80;[::1]:80;h2:;:81;h3:8x;h4:443:extra" + RS + "")

# ---- talvo ----
KEY = b"abcdefghijklmnopqrstuvwx"

def udp(flags, seq, payload, key=None):
    pad = (len(payload) + 16 + 7) // 8 * 8 - len(payload) - 16
    head = struct.pack(">BBBBIq", 0x88, 0, flags, 1 | (pad << 4), seq, 77)
    param = struct.pack(">qIBBBB", 5, 9, 0, 12, 0, 0)
    body = param + payload + b"\x00" * pad
    if key:
        body = des3_ecb(key.decode(), body)
    return head + body + b"\x06"

seed("talvo_udp", "plain", b"\x00" + KEY + udp(0, 3, string_list([b"ok", b"hello"])))
seed("talvo_udp", "keyed", b"\x31" + KEY + udp(1, 3, string_list([b"ok", b"secret"]), KEY))
seed("talvo_udp", "probe", b"\x00" + KEY + udp(0, 0, b""))
seed("talvo_udp", "bad-trailer", b"\x01" + KEY + udp(1, 2, b"12345678")[:-1] + b"\x07")

# Op byte (bit 0: a stranger answers the probe), the server list ("@" the
# answering server's port, "#" a silent one's), 0x1E, the probe's answer,
# 0x1E, a later datagram of the server.
def probe_case(op, hosts, answer, later=b"later"):
    return bytes([op]) + hosts + b"\x1e" + answer + b"\x1e" + later

GATE_PROBE_ANSWER = struct.pack(">BBBBIq", 0x88, 0, 0, 1, 0, 0) + bytes(16) + string_list([b"2024-05-06 07:08:09"])
seed("talvo_udp_probe", "gate-answer", probe_case(0, b"127.0.0.1:@", GATE_PROBE_ANSWER))
seed("talvo_udp_probe", "silent-first", probe_case(0, b"127.0.0.1:#;127.0.0.1:@", b"x"))
seed("talvo_udp_probe", "stranger-answers", probe_case(1, b"127.0.0.1:@", GATE_PROBE_ANSWER))
seed("talvo_udp_probe", "odd-entries", probe_case(0, b"login.example:8001;127.0.0.1:;:@;127.0.0.1:8x;;"
     b"127.0.0.1:@:9;" + b"h" * 250 + b":@;127.0.0.1:@", b"a"))
seed("talvo_udp_probe", "long-answer", probe_case(0, b"127.0.0.1:@", bytes(range(256)) * 6, b"\x00" * 1500))
# An empty answer binds the socket without ending the round.
seed("talvo_udp_probe", "empty-answer", probe_case(0, b"127.0.0.1:@", b""))
seed("talvo_udp_probe", "none-resolves", probe_case(0, b"10.0.0.1:8001;gate.example:9001", b"x"))

# A session's login against servers that answer with the input: op byte
# (pass-protect callback: 0 none, 1 answers, 2 declines), then answers, each
# a control byte (bit 0: enciphered under the client key by the server, bit
# 1: a result byte and a payload the server builds into an answer that
# fits), a big-endian length and the bytes.
def server_datagram(seq, userid, sessionid, cmd, result, payload, target=0):
    pad = (len(payload) + 16 + 7) // 8 * 8 - len(payload) - 16
    head = struct.pack(">BBBBIq", 0x88, 0, 0, pad << 4, seq, userid)
    param = struct.pack(">qIBBBB", target, sessionid, 0, cmd, result, 0)
    return head + param + payload + b"\x00" * pad + b"\x06"

def login_case(op, *answers):
    return bytes([op]) + b"".join(bytes([ctl]) + struct.pack(">H", len(a)) + a for ctl, a in answers)

PROBE_ANSWER = (0, b"probe")
GATE_PROBE = (0, server_datagram(0, 0, 0, 0, 0, string_list([b"2024-05-06 07:08:09"])))
GATE_TEXTS = [b"s1", b"name", b"3", b"4", b"51,52", b"face", b"7", b"s8", b"s9", b"10", b"1,first&2,second",
              b"s12", b"s13", b"s14", b"15", b"s16", b"a", b"b", b"c", b"d", b"e", b"22", b"23"]
def step1(result=1, challenge=b"", userid=4242, sessionid=77, texts=None):
    return server_datagram(1, userid, sessionid, 3, result,
                           string_list([challenge, b"3.1.0"] if texts is None else texts))
def step2(result=1, userid=4242, sessionid=77, key=b"sk-fuzz-session"):
    return server_datagram(2, userid, sessionid, 4, result, string_list([key]))
def gate(result=1, userid=4242, sessionid=77, texts=GATE_TEXTS, cmd=11):
    return server_datagram(3, userid, sessionid, cmd, result, string_list(texts))

seed("talvo_login_socket", "login-ok", login_case(0, PROBE_ANSWER, (0, step1()), (0, step2()), GATE_PROBE,
     (0, gate())))
seed("talvo_login_socket", "login-ok-enciphered", login_case(0, PROBE_ANSWER, (1, step1()), (1, step2()),
     GATE_PROBE, (1, gate())))
seed("talvo_login_socket", "challenge-answered", login_case(1, PROBE_ANSWER,
     (0, step1(challenge=b"1,2,3,4,5,6")), (1, step2()), GATE_PROBE, (0, gate())))
seed("talvo_login_socket", "challenge-declined", login_case(2, PROBE_ANSWER,
     (0, step1(challenge=b"1,2,3,4,5,6"))))
seed("talvo_login_socket", "challenge-without-callback", login_case(0, PROBE_ANSWER,
     (0, step1(result=3, challenge=b"9,9"))))
seed("talvo_login_socket", "misfits-then-ok", login_case(0, PROBE_ANSWER, (0, b"junk"),
     (0, server_datagram(1, 4242, 77, 4, 1, b"")), (0, step1()), (0, step2(sessionid=78)),
     (0, step2(userid=1)), (0, step2()), GATE_PROBE, (0, gate(cmd=12)), (0, gate(userid=5)), (0, gate())))
def built(result, texts):
    return (2, bytes([result]) + string_list(texts))

seed("talvo_login_socket", "built-login-ok", login_case(0, PROBE_ANSWER, built(1, [b"", b"3.1.0"]),
     built(1, [b"sk-built"]), GATE_PROBE, built(1, GATE_TEXTS)))
seed("talvo_login_socket", "built-enciphered-gate-4", login_case(1, PROBE_ANSWER,
     built(3, [b"1,2,3,4,5,6", b"3.1.0"]), (3, bytes([1]) + string_list([b"sk-built"])), GATE_PROBE,
     built(4, [])))
seed("talvo_login_socket", "gate-refused-text", login_case(0, PROBE_ANSWER, (0, step1()), (0, step2()),
     GATE_PROBE, (0, gate(result=3, texts=[b"account locked"]))))
seed("talvo_login_socket", "step1-no-texts", login_case(0, PROBE_ANSWER, (0, step1(texts=[]))))
seed("talvo_login_socket", "step1-one-text", login_case(0, PROBE_ANSWER, (0, step1(texts=[b"onlyon"]))))
# Padding reads as an empty text: the challenge "only" stands, with no callback.
seed("talvo_login_socket", "step1-padding-text", login_case(0, PROBE_ANSWER, (0, step1(texts=[b"only"]))))
seed("talvo_login_socket", "step2-refused", login_case(0, PROBE_ANSWER, (0, step1()), (0, step2(result=2))))
seed("talvo_login_socket", "key-too-long", login_case(0, PROBE_ANSWER, (0, step1()),
     (0, step2(key=b"k" * 80))))
seed("talvo_login_socket", "answers-run-out", login_case(0, PROBE_ANSWER, (0, step1())))
seed("talvo_login_socket", "over-the-buffer", login_case(0, PROBE_ANSWER,
     (0, step1(texts=[b"", b"v" * 1300])), (0, step2()), GATE_PROBE, (0, gate(texts=[b"t" * 700] * 2))))

seed("talvo_lists", "strings", b"\x11" + string_list([b"ok", b"", b"a longer text than some fields", b"x\x00y"]))
seed("talvo_lists", "runs-past", b"\x03" + b"\x00\x02ok\x01\x00abc")
seed("talvo_lists", "key-values", b"\x00cmd=login\nname=a%HH%b%HC%c\ndata*=aGVsbG8=\n=skip\nnovalue\nk=\n")

seed("talvo_upload_frame", "begin-reply", b"\x01" + b"IMG-42-1700000000-123-7-abc.png,0")
seed("talvo_upload_frame", "end-reply", b"\x03" + b"U42_1700000000.mp4,1048576\x00rest")
seed("talvo_upload_frame", "begin-accepted", b"\x01" + b"1,IMG-42-1700000000-123-7-abc.png,4096")
seed("talvo_upload_frame", "begin-long-fields", b"\x01" + b"true," + b"R" * 90 + b"," + b"9" * 30)
seed("talvo_upload_frame", "data", b"\x02" + bytes(range(256)))

# An upload against a file server that answers with the input: op byte (bit
# 0: two files, bits 1-7: the first file's size; the second has 3 bytes),
# then pieces of the reply stream, each a big-endian length and the bytes.
def res_frame(cmd, text):
    payload = text + b"\x00"
    return struct.pack(">BBH", 0xEE, cmd, len(payload)) + payload

def upload_case(op, *pieces):
    return bytes([op]) + b"".join(struct.pack(">H", len(p)) + p for p in pieces)

seed("talvo_upload_socket", "one-file", upload_case(10 << 1, res_frame(1, b"1,SRV-a,0"), res_frame(3, b"SRV-a,10")))
seed("talvo_upload_socket", "two-files", upload_case(10 << 1 | 1, res_frame(1, b"1,SRV-a,0"),
     res_frame(5, b"SRV-a,10"), res_frame(1, b"true,SRV-b,0"), res_frame(3, b"SRV-b,3")))
seed("talvo_upload_socket", "resume", upload_case(10 << 1, res_frame(1, b"TRUE,SRV-a,4"), res_frame(3, b"SRV-a,10")))
seed("talvo_upload_socket", "refused", upload_case(10 << 1 | 1, res_frame(1, b"0,,0")))
seed("talvo_upload_socket", "bad-offset-then-retry", upload_case(10 << 1, res_frame(1, b"1,SRV-x,11"),
     res_frame(1, b"1,SRV-a,0"), res_frame(3, b"SRV-a,10")))
seed("talvo_upload_socket", "closed-twice", upload_case(10 << 1, res_frame(1, b"1,SRV-a,0")[:5]))
seed("talvo_upload_socket", "split-frames", upload_case(10 << 1, b"\xee", b"\x01\x00", b"\x0a1,SRV-a,0\x00",
     res_frame(3, b"SRV-a,10")))
seed("talvo_upload_socket", "count-differs-then-new-connection", upload_case(10 << 1, res_frame(1, b"1,SRV-a,0"),
     res_frame(3, b"SRV-a,9"), res_frame(1, b"1,SRV-a,10"), res_frame(3, b"SRV-b,10")))
seed("talvo_upload_socket", "long-replies", upload_case(0, res_frame(1, b"1," + b"r" * 2000 + b",0"),
     res_frame(3, b"e" * 600 + b",0")))
seed("talvo_upload_socket", "surplus-frames", upload_case(3 << 1 | 1, res_frame(1, b"1,SRV-a,0") + res_frame(5, b"SRV-a,3")
     + res_frame(1, b"1,SRV-b,0"), res_frame(3, b"SRV-b,3")))

seed("talvo_web_config", "servers",
     "-- the platform's servers\r\n[define]\r\nHOST = web1.example\r\n[app_servers]\r\n"
     "login_server=10.0.0.1:8001;login.example:8001 -- two\r\ngate_server=HOST:9001\r\n"
     "[update]\r\npc_client_version=3.1.0\r\n\r\n[url]\r\nhost=HOST\r\nk==v\r\n=x\r\nnovalue=\r\n")
seed("talvo_web_config", "long-line", "[s]\nk=" + "v" * 3000 + "\n[" + "n" * 1100 + "]\na=b\n")

seed("talvo_records", "base-item", "\x00" + "77,2,Ann%20Lee,face.png,5,6,7,8,nine,T%2Cx,11,0")
seed("talvo_records", "school-item", "\x03" + "8~1~2~3~4~1*2*3*4*5#6*7*8*9*10##11*1*1*1*1~7~8~12*7*3*3001*2")
seed("talvo_records", "speak-item", "\x06" + "11,1700000000,5,6,7,n\x08m,f,3,4,R1;a.jpg*R2,-9,ud,file1,res1")
seed("talvo_records", "channel-item", "\x05" + "1,900,,3,5,,")
seed("talvo_records", "web-seatwork-item", "\x07" + "9,t%20a,b,4,5,6,2026-01-02 03:04:05,600,1,x,11,"
     "c%2Cd,math,14,15,16,17,1*2*3*4*5*6*a*b*c%20d*e*11#1*2,18,19,20")

def peer_header(sender, target, taskid, querytype, name=b"alice", face=b"face"):
    return (struct.pack(">qqIHHII", sender, target, taskid, querytype, 7, 1700000001, 99)
            + name.ljust(24, b"\x00")[:24] + face.ljust(32, b"\x00")[:32])

seed("talvo_records", "peer-message", b"\x80" + peer_header(1001, 2002, 5, 200)
     + string_list([b"hello", b"R9;b.png*R8", b"user data"]))
seed("talvo_records", "gate-login", b"\x81" + string_list(
    [b"s1", b"name", b"3", b"4", b"51,52", b"face", b"7", b"s8", b"s9", b"10",
     b"1,first&2,se%41cond&&3,third", b"s12", b"s13", b"s14", b"15", b"s16",
     b"a", b"b", b"c", b"d", b"e", b"22", b"23"]))
seed("talvo_records", "header", b"\x83" + peer_header(-1, 2, 3, 302, b"n" * 30, b"f" * 40))

def decoded(sequence, userid, target, group, cmd, result, additional, payload):
    """A datagram as the codec leaves it: header and parameters in host order."""
    return (struct.pack("<BBBBIq", 0x88, 0, 1, 0, sequence, userid)
            + struct.pack("<qIBBBB", target, 0, group, cmd, result, additional) + payload)

def record(kind, data):
    return bytes([kind]) + struct.pack(">H", len(data)) + data

notice = lambda t: string_list([t])
seed("talvo_session", "pushes-out-of-order",
     record(0, decoded(1, 0, 0, 0, 179, 0, 0, notice(b"p1")))
     + record(0, decoded(3, 0, 0, 0, 179, 0, 0, notice(b"p3")))
     + record(0, decoded(200, 0, 0, 0, 179, 0, 0, notice(b"far")))
     + record(0, decoded(2, 0, 0, 0, 179, 0, 0, notice(b"p2")))
     + record(0, decoded(5, 0, 0, 0, 199, 0, 0, b"")))
seed("talvo_session", "relayed-message",
     record(0, decoded(1, 0, 1001, 0, 159, 0, 0, peer_header(666, 0, 41, 200)
                       + string_list([b"hi", b"{GUID}"])))
     + record(0, decoded(2, 0, 1001, 0, 159, 0, 0, peer_header(666, 0, 41, 200)
                         + string_list([b"hi", b"{GUID}"])))
     + record(0, decoded(3, 0, 7, 0, 157, 0, 0, string_list([b"41", b"{GUID}"]))))
seed("talvo_session", "force-offline",
     record(0, decoded(0, 0, 2, 0, 160, 0, 0, notice(b"kicked")))
     + record(0, decoded(0, 5, 1, 0, 160, 0, 0, b"")))
seed("talvo_session", "replies",
     record(4, b"303") + record(1, decoded(4, 0, 9, 0, 158, 1, 1, b""))
     + record(1, decoded(5, 0, 0, 0, 22, 1, 0, b"\x7f\xffabc"))
     + record(2, decoded(6, 0, 3, 1, 33, 1, 0, b"")) + record(3, decoded(0, 0, 3, 0, 178, 0, 0, b"")))
seed("talvo_session", "web-replies",
     record(5, b'{"keys":1,"data":[{"a":"x"}]}') + record(11, b'{"ret":200,"msg":"m"}')
     + record(17, b"[" * 200) + record(23, b'{"result":"1"}'))

# Op byte (step 1, step 2, gate probe, gate command), then a decoded datagram.
seed("talvo_udp_login", "step1-challenge", b"\x00" + decoded(1, 4242, 0, 0, 1, 1, 0, string_list([b"1,2,3,4,5,6", b"3.1.0"])))
seed("talvo_udp_login", "step1-no-challenge", b"\x00" + decoded(1, 4242, 0, 0, 1, 3, 0, string_list([b"", b"3.1.0"])))
seed("talvo_udp_login", "step1-cut", b"\x00" + decoded(1, 4242, 0, 0, 1, 1, 0, b"\x00\x50abc"))
seed("talvo_udp_login", "step1-refused", b"\x00" + decoded(1, 0, 0, 0, 1, 2, 0, b""))
seed("talvo_udp_login", "step2-key", b"\x01" + decoded(2, 4242, 0, 0, 2, 1, 0, string_list([b"sk-ann-session"])))
seed("talvo_udp_login", "step2-long-key", b"\x01" + decoded(2, 4242, 0, 0, 2, 1, 0, string_list([b"k" * 120])))
seed("talvo_udp_login", "step2-password", b"\x01" + decoded(2, 4242, 0, 0, 2, 2, 0, b""))
seed("talvo_udp_login", "gate-probe", b"\x02" + decoded(0, 0, 0, 0, 0, 0, 0, string_list([b"2024-05-06 07:08:09"])))
seed("talvo_udp_login", "gate-login", b"\x03" + decoded(3, 4242, 0, 0, 3, 1, 0, string_list(
    [b"s1", b"name", b"3", b"4", b"51,52", b"face", b"7", b"s8", b"s9", b"10",
     b"1,first&2,se%41cond&&3,third", b"s12", b"s13", b"s14", b"15", b"s16",
     b"a", b"b", b"c", b"d", b"e", b"22", b"23"])))
seed("talvo_udp_login", "gate-refused-text", b"\x03" + decoded(3, 4242, 0, 0, 3, 3, 0, string_list([b"closed for today"])))

def packet(kind, cmd, result, additional, target, payload=b""):
    return record(kind, struct.pack("<BBBq", cmd, result, additional, target) + payload)

seed("talvo_dispatch", "paged-list",
     record(3, b"a,b,c,d@{K}") + packet(0, 113, 1, 1, 0, string_list([b"9", b"2", b"1,2,x&&3,4,y"]))
     + record(4, struct.pack("<q", 2)) + packet(0, 113, 1, 1, 0, string_list([b"9", b"0", b""]))
     + packet(0, 116, 1, 0, 0, string_list([b"1", b"1", b"School", b"1,77,x,3,4,s,c"]))
     + packet(0, 27, 1, 0, 0, string_list([b"5", b"0", b""])))
seed("talvo_dispatch", "offline-chain",
     record(3, b"o@{K}") + packet(0, 17, 1, 1, 11, peer_header(5, 1, 0, 12) + string_list([b"8;a"]))
     + record(4, struct.pack("<q", 11)) + packet(0, 17, 1, 1, 11, peer_header(5, 1, 0, 10))
     + packet(0, 17, 1, 7, 0) + packet(0, 61, 1, 0, 21, peer_header(5, 1, 0, 10) + string_list([b"m"]))
     + packet(0, 61, 1, 0, 0))
seed("talvo_dispatch", "replies",
     record(3, b"1*123*done") + packet(1, 40, 1, 0, 5) + packet(1, 31, 1, 0, 0, string_list([b"2", b"2", b"1,2&3,4"]))
     + packet(0, 123, 1, 0, 5, string_list([b"7*1&3*2&&7*3&1*4"])) + packet(0, 137, 1, 0, 0, string_list([b"1,2;;,9;3"]))
     + packet(0, 21, 1, 1, 9, string_list([b"1,2", b"1,2,3"])) + packet(1, 32, 1, 0, 5, string_list([b"1,2"])))
seed("talvo_dispatch", "pushes",
     packet(2, 159, 0, 0, 2002, peer_header(2002, 1, 0, 303) + string_list([b"3,1,9,12,pw,2&hi", b""]))
     + packet(2, 159, 0, 0, 2002, peer_header(2002, 1, 0, 305) + string_list([b"taskid=T filesize=9 tasktype=1", b""]))
     + packet(2, 168, 0, 0, 0, peer_header(2002, 900, 0, 22) + b"\0" * 24 + string_list([b"4;a"]))
     + packet(2, 173, 0, 0, 0, string_list([b"cmd=money\r\nvalue=12,34"]))
     + packet(2, 173, 0, 0, 0, string_list([b"cmd=send_chat\r\ntype=11\r\nmsg=R;f"]))
     + packet(2, 162, 0, 6, 50, string_list([b"1:2:a:3:b:4"])) + packet(2, 168, 0, 0, 0, b"short"))

# One synchronisation notice (push 173) of each kind, "key=value" lines.
BASE_ITEM = "77,2,Ann%20Lee,face.png,5,6,7,8,nine,T%2Cx,11,0"
FRIEND_ITEM = "88,1,Bob,bob.png,3,4,5,6,seven,8"
APPLY_ITEM = "99,2,1,Cat,cat.png,1700000000,ok,3"
SYNC_KINDS = {
    "money": {"value": "12,34"},
    "score": {"value": "1,2,3"},
    "baseinfo": {"value": BASE_ITEM},
    "realname": {"baseinfo": BASE_ITEM, "authentic_level": "2", "mail": "a@b.example", "realname": "Ann",
                 "identity_card": "1101", "identity_card_resid": "R1", "techer_certificate": "T9",
                 "techer_certificate_resid": "R2", "bind_mobile": "13800000000"},
    "face": {"value": "face2.png"},
    "mobile": {"value": "13800000001"},
    "mail": {"value": "ann@b.example"},
    "signin_onlinecourse": {"id": "42", "type": "1", "title": "Maths", "ye": "10,20"},
    "buy_recordcourse": {"id": "43", "title": "Physics", "ye": "5,6"},
    "eboard_invention_cancel": {"type": "group", "friendid": "7"},
    "addfriendreply": {"action": "1", "userid": "8", "username": "Bob", "userinfo": FRIEND_ITEM},
    "student_apply_dispose": {"newstatus": APPLY_ITEM, "studentid": "9"},
    "delete_recent": {"userid": "10"},
    "delete_friends": {"userid": "11"},
    "add_ignore": {"info": BASE_ITEM},
    "has_add_friend": {"userid": "12", "userinfo": FRIEND_ITEM},
    "has_dispose_friendquery": {"userid": "13", "result": "agree"},
    "has_submit_seatwork": {"id": "14", "score": "90"},
    "has_view_recordcourse": {"id": "15"},
    "has_read_schoolinform": {"unread_count": "3"},
    "pingke_inform_count": {"unread_count": "4"},
    "class_activity_count": {"unread_count": "5", "classid": "c1"},
    "chexiao": {"itemtype": "1", "itemid": "16", "sendto": "17"},
    "teacher_apply_result": {"result": "1", "schoolid": "18"},
    "leave_school": {"schoolid": "19"},
    "send_chat": {"type": "11", "time": "1700000000", "id": "20", "sendto": "21", "from": "22",
                  "dface": "1", "face": "f.png", "name": "Ann", "msg": "R1;a.jpg*R2"},
}
for kind, values in SYNC_KINDS.items():
    text = "\r\n".join(["cmd=" + kind] + ["%s=%s" % kv for kv in values.items()])
    seed("talvo_dispatch", "sync-" + kind, packet(2, 173, 0, 0, 0, string_list([text.encode()])))

# Op byte (the export; bit 7: the transfer fails), then the page.
WEB_PAGES = [
    ("channel-speaks", 0, "1,101,7,10,2024-05-06 07:08:09,22,f.png,Ann%20Lee,hello,1&"
                          "1,102,7,12,2024-05-06 07:08:10,22,f.png,Ann,R1*3,5&1,103,7,11,x,22,,,R2;a.jpg*R3,1"),
    ("chat-speaks-failed", 0x81, ""),
    ("school-informs", 2, "3,1&7,title,content%2Cx,2024-05-06,1,2,3,c1;c2,R9"),
    ("schools-in-city", 3, '{"result":1,"data":[{"cityid":"11","schoolid":5,"old_schoolid":"s5",'
                           '"schoolname":"A"},7,[1]]}'),
    ("schools-in-city-not-object", 3, "[1,2]"),
    ("phone-available", 4, '{"keys":1}'),
    ("phone-exists", 5, '{"keys":0,"errstr":"exists","erron":1}'),
    ("phone-exists-not-json", 5, "5"),
    ("send-code", 6, '{"keys":1,"token":"tk-9"}'),
    ("verify-code", 7, '{"key":0,"errstr":"wrong"}'),
    ("regist", 8, '{"keys":1,"userid":"4242"}'),
    ("bind", 9, '{"keys":"1"}'),
    ("password", 10, '{"keys":true}'),
    ("school-record-courses", 11, "2&1,900,5,sp,6,math,t,s,c.png,p5,1,2,3,4,0,1,2,g1&1,901"),
    ("class-course-count", 12, '{"result":1,"data":[{"schoolid":1,"grade":2,"class_no":3,"count":4},"x"]}'),
    ("school-subjects", 13, '{"result":1,"data":[{"type":1,"id":2,"name":"math","grade":"3"}]}'),
    ("school-names", 14, '{"result":1,"data":[{"schoolid":"s1","schoolname":"A"}]}'),
    ("search-user", 15, "1&77,2,Ann%20Lee,face.png,5,6,7,8,nine,T%2Cx,11,0"),
    ("search-course", 16, "1&1,900,5,sp,6,math,t,s,c.png,p5,1,2,3,4,0,1,2,g1"),
    ("search-record-course", 17, "0&"),
    ("userres-groups", 18, "[group]1,2,Name&3,4,Other[/group][course]1,c1,text,Name,5&x[/course]"),
    ("userres-list", 19, "1,R1,name,text,4&1,R2,n2,t2,5"),
    ("client-data-version", 20, "[schools]\nver=3\nurl=http://h/s.xml\n[citys]\nver=1\n"),
    ("app-res-versions", 21, "[area]\nname=north\n[global]\na=1\n[local]\nb=2\n"),
    # A data array holding a number: looking up its member threw.
    ("regress-active-list-not-objects", 22, '{"keys":1,"data":[1,{"activeid":3,"title":"t"}]}'),
    ("pingke-count", 23, '{"key":1,"num":5}'),
    ("seatworks", 24, "2,1&31,t%20one,d,1,2,3,2024-05-06 07:08:09,600,0,f10,11,c1%2Cc2,math,7,1,2,3,"
                      "q1;1;a#q2;2;b#,4,5,6&32,two&"),
    ("seatworks-empty-ends", 25, "37,0&41&&42"),
    ("seatworks-failed", 0x98, ""),
    ("seatworks-150", 24, "150,1" + "&7" * 150),
    # A more-pages flag beyond int read as 0: "finish".
    ("regress-seatworks-more-beyond-int", 25, "5,4294967296&1,t"),
]
for name, op, page in WEB_PAGES:
    seed("talvo_web_ops", name, bytes([op]) + page.encode())
# A reply that was JSON but no object: its members were looked up all the same.
seed("talvo_web_ops", "regress-schools-in-city-number", b"\x03" + b"1,2,3,4&5,6")

# Op byte (bit 0: a channel's tags; bits 1-5: the records' room), then the
# content; "~" is the target's folder (a.jpg, t.png, b.txt, folder d.png).
SPEAK_CONTENTS = [
    ("image-thumbnail-file", 20 << 1, "look [attachment:~a.jpg*~t.png/] and [attachment:~b.txt] ok"),
    ("channel-closers", 1 | (20 << 1), "[attachment:~b.txt]x[attachment:~a.jpg] y /] [attach"),
    ("missing-and-folder", 20 << 1, "[x][attachment:~none.png][attachment:~d.png*~t.png/][attachment:/]"),
    ("room-two", 2 << 1, "[attachment:~a.jpg*~t.png/][attachment:~a.jpg/][attachment:~b.txt/]"),
    ("unclosed", 20 << 1, "text [attachment:~a.jpg"),
]
for name, op, content in SPEAK_CONTENTS:
    seed("talvo_speak_content", name, bytes([op]) + content.encode())

# Op byte (bits 0-2 and 5: web file, resource, class pictures, activity
# video, activity pictures, inform with audio, inform, library file, photos;
# bit 3: the file server refuses, or a download names no file; bit 4: the
# web server answers 404), resource id, 0x1E, body.
TRANSFERS = [
    ("web-file", 0, "", "\x89PNG\r\n" + "x" * 40),
    ("web-file-404", 0 | 16, "", ""),
    ("resource", 1, "P-1001-5-1700000000-300.jpg", "jpeg bytes"),
    ("resource-404", 1 | 16, "R1", "gone"),
    ("class-pics", 2, "SRV-pic-1", '{"result":1,"msg":"ok"}'),
    ("class-pics-refused", 2 | 8, "", ""),
    ("activity-video", 3, "SRV-v,extra", '{"result":0,"msg":"no"}'),
    ("activity-pics-404", 4 | 16, "SRV-p", "<html>"),
    ("inform-audio", 5, "SRV-a", '{"result":1}'),
    ("inform-audio-refused", 5 | 8, "", ""),
    ("inform", 6, "", '{"result":1,"msg":"sent"}'),
    ("web-file-temp-folder", 0 | 8, "", "GIF89a"),
    ("resource-on-caller", 1 | 8, "R1", "bytes"),
    ("resource-on-caller-404", 1 | 8 | 16, "R1", ""),
    ("user-res", 7, "SRV-lib-1", ""),
    ("user-res-refused", 7 | 8, "", ""),
    # An end answer that does not count the file: the task tries again on a
    # new connection.
    ("user-res-retried", 7, "SRV,x", ""),
    ("my-photos", 0x20, "SRV-ph", ""),
    ("my-photos-refused", 0x20 | 8, "", ""),
    # The refusal bit means nothing to an inform without audio.
    ("inform-404-refusal-bit", 6 | 8 | 16, "", ""),
]
for name, op, resid, body in TRANSFERS:
    seed("talvo_web_transfers", name, bytes([op]) + resid.encode() + b"\x1e" + body.encode("latin-1"))

# ---- novaq ----
MD5 = "a" * 32
seed("novaq_version_document", "sections",
     "[1.2.5]\r\nsrc=a.dll\r\ndest=bin\\a.dll\r\nmd5=" + MD5 + "\r\nsize=10\r\naction=regist\r\n"
     "[1.2.7]  -- newer\r\nsrc=https://cdn.example/b.dll\r\ndest=b.dll\r\nmd5=" + "b" * 32 + "\r\nsize=30\r\n"
     "[1.2.3]\r\nsrc=old.dll\r\ndest=old.dll\r\nmd5=" + MD5 + "\r\n")
seed("novaq_version_document", "refused", "[1.3]\nsrc=http://h/x\ndest=../../etc/passwd\nmd5=" + MD5 + "\n")
# A key line without "=" handed a null pointer to memcpy.
seed("novaq_version_document", "regress-key-without-value",
     "[1.4]\nsrc=http://h/a\ndest\nmd5\nsize\naction\ndest=a\nmd5=" + MD5 + "\n")
# Bad records in sections never used (older, or not named by a version)
# beside a good newer one.
seed("novaq_version_document", "unused-sections-bad",
     "[1.0]\nsrc=http://h/o\ndest=../o.dll\nmd5=0123456789abcdef\n[beta]\nsrc=ftp://h/b\ndest=b\n"
     "[1.4]\nsrc=http://h/a\ndest=a.dll\nmd5=" + MD5 + "\n")

seed("novaq_installer_offer", "offer", "\r\n  2.3.9|104857600|" + MD5 + "|https://dl.example/Tovira_setup.exe  \r\nmore\n")
seed("novaq_installer_offer", "no-md5", "2.4|1|| http://h/x")
seed("novaq_installer_offer", "refused", "2.4.0|0123|zz|ftp://h/x\n")
seed("novaq_installer_offer", "five-fields", "1.2|3|" + MD5 + "|http://h/a|extra")

def update_db():
    import sqlite3
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "update.db")
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size=512")
        db.execute("CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, "
                   "fld_updatever TEXT NOT NULL, fld_src TEXT NOT NULL, fld_dest TEXT NOT NULL, "
                   "fld_md5 TEXT NOT NULL, fld_size INTEGER NOT NULL, fld_need_regist INTEGER NOT NULL)")
        db.execute("INSERT INTO tbl_update_files VALUES (1, '1.2.5', '', 'http://h/a.dll', 'bin/a.dll', ?, 10, 1)", (MD5,))
        db.execute("INSERT INTO tbl_update_files VALUES (2, '1.2.7', '', 'http://h/b.dll', 'b.dll', ?, 30, 0)", ("b" * 32,))
        db.execute("CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, "
                   "fld_filennum INTEGER NOT NULL, fld_time INTEGER NOT NULL)")
        db.execute("INSERT INTO tbl_update_version VALUES (1, '1.2.7', 2, 1700000000)")
        db.commit()
        db.close()
        with open(path, "rb") as f:
            return f.read()

seed("novaq_update_db", "two-files", update_db())
seed("novaq_update_db", "not-a-database", "SQLite format 2\x00 and then nothing")

# ---- pelliq ----
seed("pelliq_xml", "appconfig", '<?xml version="1.0" encoding="utf-8"?>\n<config><hosts>'
     '<login url="udp://login.example:9000"/><!-- c --><update url="http://u/ver"/></hosts>'
     '<debuglog><talvo value="1"/></debuglog></config>\n')
seed("pelliq_xml", "schools", '<schools><city id="1"><s id="11" name="A &amp; B"/><s id="12">t</s></city></schools>')
seed("pelliq_xml", "nested", "<a>" * 40 + "x" + "</a>" * 40)
seed("pelliq_xml", "bom-legacy", b"\xef\xbb\xbf<r a='\xe4\xb8\xad\xc3'><![CDATA[x]]></r>")

# Op byte: appconfig.xml, appdata.xml, appdata_res.xml, schools.xml, ver.ini,
# or two lines ("\n" between them) of a ver.ini that must read back.
seed("pelliq_tables", "appconfig", b"\x00" + b'''<?xml version="1.0" encoding="utf-8"?>
<config><hosts><login url="udp://login.example:9000"/><update url="http://u/ver"/><file/></hosts>
<debuglog><talvo value="1"/><tessel value="TRUE" logsvr="10.0.0.7:514"/><client/></debuglog>
<voip><audio_setting><enable_agc value="true"/><codec_selection value="9abc"/><soundvol value="  -12"/>
</audio_setting><video_setting><be_remb value="true"/><frame_size value="7"/><max_bitrate/></video_setting>
</voip></config>''')
seed("pelliq_tables", "appdata", b"\x01" + b'''<appdata><citys>
<p id="11" name="Province"><c id="12" name="CityA"><d id="121" name="District"/></c><c id="13" name="CityB"/></p>
<p id="1234567890" name="Long"><c id="99" name="UnderLong"/></p></citys>
<citychannel><ch cityid="12" channelid="501" channelname="A channel"/></citychannel>
<eduofficialchannel><ch cityid="13" channelid="777x" channelname="Edu B"/></eduofficialchannel>
<commontype><subject><t id="1" name="Maths"><t id="2" name="Algebra"/></t><t id="4" name="Physics">
<t id="5" name="Algebra"/></t></subject><grade><t id="g1" name="One"><t id="x" name="Same"/></t></grade></commontype>
<props><p id="3" type="2" name="Flower">A red flower</p><p id="4" type="1" name="Cup"/></props>
<tasks><t id="1" workload="5" type="1" reward_jb="10" name="Login">Log in daily</t><t id="2" type="2" name="Share"/></tasks>
</appdata>''')
seed("pelliq_tables", "appdata-res", b"\x02" + b'''<res><skin><mainbg>
<s id="blue" fontcolor="#000000" formbordercolor="#111111" file="skins/blue.png" tilefile="t.png" thumbnail="s.png"/>
<s id="green" file="skins/green.png"/></mainbg><logindlg><bg id="login" file="skins/login.png"/>
<waitting file="img/wait.gif"/></logindlg></skin>
<propspic><p propid="3" file="props/flower.png" active="props/flower_a.png"/></propspic>
<userfaces defaultface_man="faces/man.bmp" defaultface_women="faces/women.bmp">
<g id="1" title="Classic" dir="faces"><f id="12" file="1.bmp"/><f id="13" file="2.bmp"/></g>
<g id="0" title="Zero" dir="../up"><f id="21" file="x.bmp"/></g></userfaces>
<emoticons><g id="1" title="Smiles" dir="emo/smiles" size="24"><e id="1" file="smile.gif" title="smile"/>
<e id="2" file="wink.gif" title="wink"/></g><g id="2" title="Cats" dir="emo/cats/" size="32">
<e id="1" file="cat.gif" title="cat"/></g></emoticons>
<emweb_template><marquee_bulletin file="web/bulletin.html"/><chat file="web/chat.html"/></emweb_template>
<trayevent><e type="email" icon1="i/m1.ico" icon2="i/m2.ico" sndfile="s/mail.wav"/><e type="chat"/></trayevent>
</res>''')
seed("pelliq_tables", "schools", b"\x03" + b'''<schools><city id="1"><s id="101" name="A &amp; B"/>
<s id="102">t</s></city><city id="11"><s id="1101" name="Far"/></city><town id="2"><s id="201"/></town></schools>''')
seed("pelliq_tables", "ver-ini", b"\x04" + b"2.3.9\r\n2024-05-06\r\nmore\r\n")
seed("pelliq_tables", "ver-ini-odd", b"\x04" + b"\r\n\r\n" + b"v" * 300 + b"\n\x00after")
seed("pelliq_tables", "ver-lines", b"\x05" + b"3.1.0\n2026-01-02 03:04:05")

USERS_KEY = "w7kd2mqz9rx4pt6vb3nh8cye"
CONFIG_KEY = "R8nK2vLp7WqT5xHd9ZmC4jFa"

def login_record(userid, account, text1, seen=b""):
    r = bytearray(400)
    for at, text in ((0, str(userid).encode()), (24, account), (104, text1), (224, seen)):
        r[at:at + len(text)] = text
    r[304:307] = b"\x01\x00\x01"
    return bytes(r)

def users_file(records):
    data = bytearray(8888)
    for slot, rec in enumerate(records, 1):
        off = 8488 + 400 * slot
        data.extend(b"\x00" * (off + 400 - len(data)))
        data[off:off + 400] = des3_ecb(USERS_KEY, rec)
        entry = bytearray(88)
        account = rec[24:104].split(b"\x00")[0]
        entry[:len(account)] = account
        entry[80:88] = struct.pack(">II", 20240101, off)
        data[88 * slot:88 * slot + 88] = entry
        if slot == 1:
            data[0:88] = entry
    return bytes(data)

seed("pelliq_records", "users-raw", b"\x00" + users_file([login_record(42, b"alice", b"t1", b"tip1,tip2"),
                                                         login_record(7, b"bob", b"")]))
seed("pelliq_records", "users-plain", b"\x01" + login_record(42, b"alice", b"t1", b"tip1") + login_record(-3, b"x", b"y"))

def config_record(userid, key, value, cipher=True):
    k = key + b"\x00" * (48 - len(key))
    v = value + b"\x00" * (168 - len(value))
    body = des3_ecb(CONFIG_KEY, k + v) if cipher else k + v
    return struct.pack(">q", userid) + body

seed("pelliq_records", "userconfig-raw", b"\x02" + struct.pack(">I", 2) + config_record(1, b"k", b"v")
     + config_record(4242, b"fuzz-key", b"old"))
seed("pelliq_records", "userconfig-plain", b"\x03" + config_record(1, b"k", b"value", False)
     + config_record(-1, b"theme", b"dark", False))
seed("pelliq_records", "userconfig-damaged", b"\x02" + struct.pack(">I", 3) + b"short")


def main():
    for target, files in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
