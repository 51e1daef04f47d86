// help.cpp - the usage texts: the verb's own options, then the options that
// every compression verb shares.

#include "help.hpp"

#include <cstring>

namespace zqtool {
namespace {

// Prints the full usage of one verb, joined from a table entry of its own and a text the
// compression verbs share. print_verb_help finds the verb in kHelp, writes its synopsis and own
// options as they stand, then uses the shared text as a printf format that takes the verb's suffix
// twice. The checksum verb is answered ahead of the table because the shared options do not apply
// to it. parse_verb_arguments calls it once it has seen -h, then ends the process.
constexpr const char* kCommon =
    "common options (short ones group: -dc, -9c, -dkf, -T4):\n"
    "  -d, --decompress   restore FILE from FILE%s (the suffix removed)\n"
    "  -c, --stdout       write to standard output; inputs are always kept then\n"
    "  -t, --test         decode and check, write nothing\n"
    "  -l, --list         list compressed size, uncompressed size, ratio and name\n"
    "  -f, --force        replace an existing output, compress a file that has the\n"
    "                     suffix already, read or write compressed data on a terminal\n"
    "  -k, --keep         keep the input (the default for every verb)\n"
    "      --rm           remove the input once its output is complete\n"
    "  -S, --suffix=SUF   use SUF in place of %s\n"
    "  -n, --no-name      compressing: record neither name nor time; decompressing (the\n"
    "                     default): the output takes the compressed file's time\n"
    "  -N, --name         compressing (the default): record them; decompressing: restore\n"
    "                     the recorded name and time\n"
    "  -T, --threads=N    threads (default: the cores this process may use, at most 256;\n"
    "                     0 is the default, larger counts are taken as 256)\n"
    "  -v, --verbose      a line per file with its ratio\n"
    "  -q, --quiet        no warnings (the exit status still says 2)\n"
    "  -h, --help         this text\n"
    "FILE - or no FILE is standard input; pipes, FIFOs and /dev/stdin are read as files.\n"
    "The output keeps the input's mode, owner (where permitted) and times; it is\n"
    "written to a temporary file in its folder and appears only when complete, and\n"
    "never replaces a file (even one that appeared meanwhile) without -f.\n"
    "Zero bytes after the compressed data are ignored; other trailing bytes are\n"
    "ignored with a warning.\n"
    "exit status: 0 success, 1 an error, 2 a warning (and no error) or a usage error\n";

// One verb's part of the usage. synopsis and own are printed through %s, so a percent sign in them
// needs no doubling, unlike in kCommon.
struct Help {
  const char* verb;
  const char* synopsis;
  // May be empty, which drops the "options:" heading, but not null: print_verb_help reads its
  // first character.
  const char* own;     // the verb's own options
  // With ".gz" the shared lines read "restore FILE from FILE.gz" and "use SUF in place of .gz".
  const char* suffix;  // for the common text
};

// The texts only describe; parsing is done elsewhere. A change to kSwitches, to the tar short
// forms in suffix_table or to a verb's own options has to be repeated here by hand. Each verb
// string must equal the name the verb passes to parse_verb_arguments, since that name is the
// lookup key.
constexpr Help kHelp[] = {
    {"gzip", "zq gzip [options] [FILE...]\n  writes FILE.gz (gzip, RFC 1952) or restores FILE from it; FILE.tgz restores FILE.tar\n",
     "  -1..-9, --fast, --best   level (default -6)\n"
     "  --fastest          the one-pass encoder\n",
     ".gz"},
    {"zlib", "zq zlib [options] [FILE...]\n  writes FILE.zz (a zlib stream, RFC 1950) or restores FILE from it\n",
     "  -1..-9, --fast, --best   level (default -6)\n"
     "  --fastest          the one-pass encoder\n",
     ".zz"},
    {"lz4", "zq lz4 [options] [FILE...]\n  writes FILE.lz4 (LZ4 frames) or restores FILE from it; blocks are compressed\n"
            "  (and independent ones restored) on -T threads, the output the same whatever their number\n",
     "  -1                 the fast encoder (default); -2..-9 high compression at that level\n"
     "  -10, -11, -12      the strongest high-compression level (the same as -9)\n"
     "  -B4 .. -B7         largest block: 64 KiB, 256 KiB, 1 MiB, 4 MiB (default -B7); an\n"
     "                     input that fits a smaller block gets the smallest that holds it\n"
     "  -BD                linked blocks: each may refer to the 64 KiB before it\n"
     "  -BI, --independent independent blocks (the default)\n"
     "  -BX                a checksum after every block\n"
     "  --content-size     record the input's size (regular files only)\n"
     "  --no-frame-crc     no content checksum\n"
     "  -l lists the frames in the columns of lz4 --list\n",
     ".lz4"},
    {"lzo", "zq lzo [options] [FILE...]\n  writes FILE.lzo (lzop format, LZO1X-1) or restores FILE from it; blocks are\n"
            "  compressed and restored on -T threads, the output the same whatever their number\n",
     "  -1..-9             accepted as lzop takes them, but every level writes LZO1X-1, the\n"
     "                     only LZO1X compressor there is (-7..-9, LZO1X-999 in lzop, say so)\n"
     "  -o FILE            write FILE; with several inputs, one archive holding them all\n"
     "                     (as lzop -o does); restoring, every member's content of every\n"
     "                     input joined\n"
     "  -l lists the members in the columns of lzop -l\n"
     "  An archive of several members restores with -d each member under its stored\n"
     "  name, in the archive's folder: the name is cut to its last component, and a\n"
     "  member whose name is then empty, '.' or '..' is refused. With -c or -o the\n"
     "  contents are joined instead.\n",
     ".lzo"},
    {"bzip2", "zq bzip2 [options] [FILE...]\n  writes FILE.bz2 or restores FILE from FILE.bz2 or FILE.bz; FILE.tbz2 and FILE.tbz\n"
              "  restore FILE.tar; blocks are compressed and restored on -T threads, the output\n"
              "  the same whatever their number\n",
     "  -1..-9, --fast, --best   block size of 100k..900k (default -9)\n",
     ".bz2"},
};

}  // namespace

// The result tells whether the verb is known, not whether the text could be written; a caller who
// cares about that has to flush the stream and look, as parse_verb_arguments does.
bool print_verb_help(const char* verb, std::FILE* to) {
  if (!std::strcmp(verb, "checksum")) {
    // This text is itself the format and has no arguments, so a percent sign added to it would
    // have to be written twice.
    std::fprintf(to, "usage: zq checksum [--adler32|--crc32|--crc32c|--crc32-bzip2] [FILE...]\n"
                     "  prints \"VALUE  FILE\" for each FILE, VALUE the checksum in hex (default CRC-32);\n"
                     "  - or no FILE is standard input\n"
                     "exit status: 0 success, 1 a file could not be read, 2 a usage error\n");
    return true;
  }
  for (const Help& h : kHelp) {
    if (std::strcmp(verb, h.verb) != 0) continue;
    // A synopsis must end in a newline, since the heading or the shared text follows directly. For
    // gzip the first line reads "usage: zq gzip [options] [FILE...]".
    std::fprintf(to, "usage: %s%s%s", h.synopsis, *h.own ? "options:\n" : "", h.own);
    // The two arguments match the two %s in kCommon, in -d and in -S; adding or removing one there
    // means changing this call too.
    std::fprintf(to, kCommon, h.suffix, h.suffix);
    return true;
  }
  // Reached only for a name that is neither checksum nor in the table, with nothing printed.
  return false;
}

}  // namespace zqtool
