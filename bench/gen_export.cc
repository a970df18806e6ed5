// gen_export: writes a synthetic tagged export of N records, the same bytes
// for the same N on every platform, for timing the converter on large inputs.
//
//   gen_export N out_path
//
// Each record holds about 80 lines: 1 to 20 authors (AU, AF and some EM
// lines), a title, keywords, a one-line abstract of 1,000 to 3,000
// characters, 1 to 5 addresses with bracketed author lists, a reprint line,
// funding, 20 to 80 cited references (some with a DOI, now and then one whose
// DOI runs onto the next line) and the single-line tags. CR LF line ends, an
// FN/VR header and an EF line at the end.
//
// The normaliser splits the abstracts, so a record gives about 96 rows of the
// line table; 100,000 records stay below the table's record limit, which the
// means of the skewed draws below are chosen for.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Words = std::vector<std::string_view>;

// Splitmix64: fixed output for a fixed seed, unlike the library's
// distributions, whose results may differ between library versions.
class Rng {
 public:
  // Any seed works; main passes one fixed seed, so the whole sequence of draws, and with it the
  // output, depends only on N.
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  // Each call moves the state on by one fixed step and scrambles the new state, so the k-th output
  // depends only on the seed and k. Every function below draws in a fixed order, so adding,
  // removing or reordering a draw anywhere changes every byte written after it.
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, n); the modulo bias is irrelevant for test data.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // In [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
  // True for p of the 100 values of below(100): percent(45) holds when the draw is 0 to 44,
  // percent(0) never holds and percent(100) always does; one draw is spent either way.
  bool percent(int p) { return below(100) < static_cast<std::size_t>(p); }
  // A uniform index into w, which must not be empty; one draw.
  std::string_view pick(const Words& w) { return w[below(w.size())]; }

 private:
  // Advanced on every next() call and touched by nothing else.
  std::uint64_t s_;
};

// Surnames with a blank, such as "de Vries", keep it in AU, AF and C1 lines.
const Words kSurnames = {
    "Abbott", "Almeida", "Andersen", "Bakker", "Barros", "Becker", "Bianchi", "Brennan",
    "Castillo", "Chen", "Costa", "Dahl", "de Vries", "Dubois", "Eriksson", "Fischer",
    "Fonseca", "Garcia", "Gruber", "Haddad", "Hansen", "Hoffmann", "Horvat", "Ivanova",
    "Jansen", "Jensen", "Kaur", "Kim", "Kowalski", "Kramer", "Laine", "Lambert",
    "Li", "Lindqvist", "Liu", "Lopez", "Moreau", "Mueller", "Murphy", "Nakamura",
    "Nguyen", "Novak", "Okafor", "Olsen", "Park", "Petrov", "Pereira", "Rossi",
    "Santos", "Sato", "Schmidt", "Silva", "Smith", "Sousa", "Tanaka", "Taylor",
    "Van den Berg", "Visser", "Wagner", "Wang", "Weber", "Wilson", "Yilmaz", "Zhang",
};

// Given names supply the initials of AU lines and, lower-cased, the first part of e-mail
// addresses.
const Words kGivenNames = {
    "Adam",   "Ana",    "Anders", "Beatriz", "Carlos", "Chiara", "Daniel", "Elena",
    "Emma",   "Fatima", "Felix",  "Hannah",  "Hiroshi", "Ines",  "Jakub",  "Jan",
    "Jing",   "Johan",  "Julia",  "Karin",   "Lars",   "Laura",  "Lei",    "Lucas",
    "Maria",  "Marta",  "Mei",    "Mehmet",  "Min-jun", "Nadia", "Nils",   "Olga",
    "Pablo",  "Paul",   "Pieter", "Rafael",  "Ravi",   "Sara",   "Sofia",  "Stefan",
    "Tomas",  "Wei",    "Xiao",   "Yuki",    "Zofia",
};

// Topic words for titles; function words are kept apart in kGlue.
const Words kTitleWords = {
    "analysis", "approach", "assessment", "behaviour", "citation", "collaboration",
    "comparative", "dynamics", "effects", "empirical", "evidence", "framework",
    "growth", "impact", "indicators", "influence", "interdisciplinary", "knowledge",
    "mapping", "measurement", "model", "networks", "patterns", "performance",
    "policy", "productivity", "research", "science", "scientific", "structure",
    "study", "systems", "technology", "theory", "trends", "university", "validation",
    "variation", "visibility", "journals", "patents", "innovation", "regional",
    "international", "emerging", "field", "bibliometric", "co-authorship", "thermal",
    "catalytic", "protein", "sediment", "coastal", "urban", "soil", "climate",
};

// Function words that title() puts in every third position.
const Words kGlue = {"of", "in", "and", "for", "the", "on", "with", "across", "between"};

// Drawn uniformly, so the short function words at the front are no commoner than the rest.
const Words kAbstractWords = {
    "the", "of", "and", "in", "to", "a", "we", "is", "for", "this", "that", "are",
    "with", "on", "by", "as", "was", "were", "from", "be", "an", "which", "results",
    "data", "study", "analysis", "method", "model", "using", "based", "between",
    "these", "significant", "found", "different", "two", "three", "higher", "lower",
    "shows", "paper", "approach", "effect", "effects", "sample", "samples", "measured",
    "observed", "increase", "decrease", "compared", "previous", "studies", "field",
    "indicators", "citation", "network", "journals", "countries", "period", "years",
    "distribution", "values", "structure", "impact", "growth", "rate", "during",
    "suggests", "however", "moreover", "respectively", "approximately", "within",
};

// DE keywords, mixed case and partly multi-word; keyword_list joins them with "; ".
const Words kKeywords = {
    "bibliometrics", "citation analysis", "co-word analysis", "h-index",
    "research evaluation", "science policy", "collaboration", "patents",
    "knowledge transfer", "network analysis", "journal impact factor", "scientometrics",
    "innovation systems", "triple helix", "text mining", "mapping of science",
    "heat transfer", "catalysis", "thin films", "protein folding", "sediment transport",
    "climate change", "soil organic carbon", "urban planning", "machine learning",
    "entropy", "mutual information", "diffusion", "regional development",
};

// ID keywords, upper case, drawn by the same rules as kKeywords.
const Words kKeywordsPlus = {
    "SCIENCE", "IMPACT", "INDICATORS", "JOURNALS", "NETWORKS", "COLLABORATION",
    "PERFORMANCE", "CITATION", "KNOWLEDGE", "INNOVATION", "GROWTH", "SYSTEMS",
    "PRODUCTIVITY", "UNIVERSITY", "TECHNOLOGY", "MODEL", "DYNAMICS", "TEMPERATURE",
    "SURFACE", "BEHAVIOR", "PATTERNS", "DEPOSITION", "OXIDATION", "EVOLUTION",
};

// One journal's fixed tag values, each field named after the tag it fills; a record draws one
// journal and writes all six from it, so they always agree.
struct Journal {
  std::string_view so, j9, pu, sn, wc, sc;
};

// Indexed by one uniform draw per record, so adding entries changes which journal a record gets
// but not the draws after it.
const std::vector<Journal> kJournals = {
    {"JOURNAL OF QUANTITATIVE SCIENCE STUDIES", "J QUANT SCI STUD", "NORTHBRIDGE ACADEMIC PRESS",
     "0192-4471", "Information Science & Library Science; Computer Science, Interdisciplinary Applications",
     "Information Science & Library Science; Computer Science"},
    {"RESEARCH EVALUATION AND POLICY", "RES EVAL POLICY", "HARTWELL PUBLISHING", "0958-2209",
     "Information Science & Library Science; Management", "Information Science & Library Science; Business & Economics"},
    {"APPLIED SURFACE CHEMISTRY LETTERS", "APPL SURF CHEM LETT", "ELMSTEAD SCIENCE", "0169-4330",
     "Chemistry, Physical; Materials Science, Coatings & Films; Physics, Applied",
     "Chemistry; Materials Science; Physics"},
    {"INTERNATIONAL JOURNAL OF HEAT AND FLUID TRANSPORT", "INT J HEAT FLUID TRANSP",
     "ELMSTEAD SCIENCE", "0017-9412", "Thermodynamics; Engineering, Mechanical; Mechanics",
     "Thermodynamics; Engineering; Mechanics"},
    {"ESTUARINE AND COASTAL SEDIMENT RESEARCH", "ESTUAR COAST SEDIMENT RES",
     "MARLOWE & KING", "0272-7790", "Marine & Freshwater Biology; Oceanography",
     "Marine & Freshwater Biology; Oceanography"},
    {"PROTEIN STRUCTURE AND FUNCTION REPORTS", "PROTEIN STRUCT FUNCT REP", "CALDER BIOSCIENCE",
     "0887-3611", "Biochemistry & Molecular Biology; Biophysics",
     "Biochemistry & Molecular Biology; Biophysics"},
    {"REGIONAL STUDIES IN INNOVATION", "REG STUD INNOV", "HARTWELL PUBLISHING", "0034-3398",
     "Economics; Environmental Studies; Geography", "Business & Economics; Environmental Sciences & Ecology; Geography"},
    {"SOIL AND LAND USE SCIENCE", "SOIL LAND USE SCI", "MARLOWE & KING", "0266-0033",
     "Soil Science", "Agriculture"},
    {"MULTIDISCIPLINARY SCIENCE BULLETIN", "MULTIDISCIP SCI BULL", "NORTHBRIDGE ACADEMIC PRESS",
     "0028-0831", "Multidisciplinary Sciences", "Science & Technology - Other Topics"},
};

// Journal abbreviations for cited references; several match J9 values of kJournals.
const Words kCitedJournals = {
    "J QUANT SCI STUD", "RES EVAL POLICY", "SCIENTOMETRICS", "J AM SOC INF SCI TEC",
    "RES POLICY", "APPL SURF CHEM LETT", "INT J HEAT FLUID TRANSP", "PHYS REV B",
    "J CHEM PHYS", "NATURE", "SCIENCE", "P NATL ACAD SCI USA", "ESTUAR COAST SEDIMENT RES",
    "PROTEIN STRUCT FUNCT REP", "REG STUD INNOV", "SOIL LAND USE SCI", "J DOC",
    "SOC STUD SCI", "MINERVA", "AM SOCIOL REV",
};

// The part of every generated DOI before the slash.
const Words kDoiPrefixes = {"10.1007", "10.1016", "10.1002", "10.1088", "10.1111", "10.1080"};

// The department part of a C1 address, drawn independently of the place.
const Words kDepartments = {
    "Dept Chem", "Dept Phys", "Dept Informat Sci", "Sch Business & Econ", "Inst Sci & Technol Studies",
    "Fac Geosci", "Dept Mech Engn", "Ctr Innovat Res", "Dept Biochem", "Sch Environm Sci",
    "Grad Sch Informat", "Dept Earth Sci",
};

// One institution of an address; city may also carry a state code, postcode or ZIP.
struct Place {
  std::string_view univ, city, country;
};

// A country of "USA" is written US-style: state code, ZIP and "USA".
const std::vector<Place> kPlaces = {
    {"Univ Amsterdam", "Amsterdam", "Netherlands"},
    {"Leiden Univ", "Leiden", "Netherlands"},
    {"Tech Univ Munich", "Garching", "Germany"},
    {"Univ Gottingen", "Gottingen", "Germany"},
    {"Univ Lyon 1", "Villeurbanne", "France"},
    {"Univ Leeds", "Leeds", "England"},
    {"Univ Edinburgh", "Edinburgh", "Scotland"},
    {"Univ Wisconsin", "Madison, WI 53706", "USA"},
    {"Indiana Univ", "Bloomington, IN 47405", "USA"},
    {"Kyoto Univ", "Kyoto 6068501", "Japan"},
    {"Zhejiang Univ", "Hangzhou 310027", "Peoples R China"},
    {"Univ Sao Paulo", "Sao Paulo", "Brazil"},
    {"Jagiellonian Univ", "Krakow", "Poland"},
    {"Uppsala Univ", "Uppsala", "Sweden"},
    {"Univ Toronto", "Toronto, ON M5S 3G8", "Canada"},
    {"Univ Melbourne", "Parkville, Vic 3010", "Australia"},
    {"Seoul Natl Univ", "Seoul 151742", "South Korea"},
    {"Univ Ljubljana", "Ljubljana", "Slovenia"},
};

// Funding bodies for the FU and FX lines; the same body may be drawn twice in one record.
const Words kAgencies = {
    "National Science Foundation", "European Research Council", "Netherlands Organisation for Scientific Research",
    "German Research Foundation (DFG)", "National Natural Science Foundation of China",
    "Japan Society for the Promotion of Science", "Swedish Research Council",
};

// PD month names; a day follows in 30 percent of records.
const Words kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// One author's name in the three forms a record writes, built once so that the AU, AF, C1, RP and
// EM lines name the same people in the same order.
struct Author {
  std::string au;     // "Surname, GM"
  std::string af;     // "Surname, Given M."
  std::string email;  // "given.surname@..."
};

// Builds the export in memory and writes it out in large pieces.
class Export {
 public:
  // Reserves the flush threshold plus 64 KiB, so a line that carries the buffer past the threshold
  // fits without reallocating as long as it is shorter than that margin.
  explicit Export(std::FILE* f) : f_(f) { buf_.reserve(kFlushAt + (1 << 16)); }

  // False once any fwrite has come up short; it never turns true again.
  bool ok() const { return ok_; }

  // Tag, one blank, text; the tag "  " marks a continuation of the previous tag.
  void line(std::string_view tag, std::string_view text) {
    buf_ += tag;
    buf_ += ' ';
    raw(text);
  }
  // A line exactly as given ("ER", the empty line after a record, "EF").
  void raw(std::string_view text) {
    // Every line ends in CR LF; the check after each line keeps the buffer near 4 MiB before it
    // goes to the file.
    buf_ += text;
    buf_ += "\r\n";
    if (buf_.size() >= kFlushAt) flush();
  }
  // Two blanks plus the separator give the three-character indent of a continuation line.
  void continuation(std::string_view text) { line("  ", text); }

  // A long text broken at blanks into lines of about width characters: the
  // tag line, then continuation lines, as the service wraps multi-line tags.
  void wrapped(std::string_view tag, std::string_view text, std::size_t width = 72) {
    // Only the first piece carries the tag; later pieces are continuations.
    bool first = true;
    // An empty text writes no line at all, not even the tag.
    while (!text.empty()) {
      std::size_t cut = text.size();
      if (cut > width) {
        // rfind from width finds the last blank at or before that index. With width 72 and blanks
        // at 40, 65 and 80, cut is 65: the line holds characters 0 to 64 and the blank at 65 is
        // skipped before the next piece.
        const std::size_t blank = text.rfind(' ', width);
        // With no blank, or one only at position 0, the text is cut hard at width, so each pass
        // removes at least one character and the loop ends.
        cut = (blank == std::string_view::npos || blank == 0) ? width : blank;
      }
      line(first ? tag : "  ", text.substr(0, cut));
      first = false;
      text.remove_prefix(cut);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
  }

  void flush() {
    // The buffer is emptied even after a short write, so a failure is only recorded in ok_, not
    // retried; main calls this once more before closing the file.
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
    buf_.clear();
  }

 private:
  // 4 MiB.
  static constexpr std::size_t kFlushAt = std::size_t{4} << 20;
  std::FILE* f_;
  std::string buf_;
  bool ok_ = true;
};

// Appends n in decimal, left-padded with zeros to width digits; a longer number is not cut.
// append_number(s, 7, 2) gives "07", append_number(s, 2008, 3) gives "2008".
void append_number(std::string& s, long long n, int width = 0) {
  char digits[24];
  // 24 characters hold any 64-bit long long with its sign, so to_chars has room.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) s += '0';
  s.append(digits, end);
}

// Lower-cases ASCII letters and drops blanks and hyphens: "Min-jun" becomes "minjun", "Van den
// Berg" becomes "vandenberg"; other bytes pass unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ' ' && c != '-') out += c;
  }
  return out;
}

Author make_author(Rng& rng) {
  const std::string_view surname = rng.pick(kSurnames);
  const std::string_view given = rng.pick(kGivenNames);
  const bool middle = rng.percent(40);
  // The middle initial is drawn whether or not it is used, so every author takes the same five
  // draws: surname, given name, percent, initial and domain.
  const char middle_initial = static_cast<char>('A' + rng.below(26));
  Author a;
  // Smith with Ana and middle K gives AU "Smith, AK", AF "Smith, Ana K." and an address starting
  // "ana.smith@".
  a.au.append(surname).append(", ").append(1, given[0]);
  if (middle) a.au += middle_initial;
  a.af.append(surname).append(", ").append(given);
  if (middle) a.af.append(" ").append(1, middle_initial).append(".");
  a.email = lower_ascii(given) + "." + lower_ascii(surname) + "@";
  // The domain is drawn independently of the record's C1 places.
  static const Words kDomains = {"uva.example.nl", "tum.example.de", "leeds.example.ac.uk",
                                 "wisc.example.edu", "zju.example.cn", "usp.example.br"};
  a.email += rng.pick(kDomains);
  return a;
}

// For USA the country follows the ZIP after a blank, as in "Univ Wisconsin, Dept Chem, Madison, WI
// 53706 USA."; elsewhere it follows a comma.
std::string address(const Place& place, std::string_view dept) {
  std::string s;
  s.append(place.univ).append(", ").append(dept).append(", ").append(place.city);
  s.append(place.country == "USA" ? " " : ", ").append(place.country).append(".");
  return s;
}

std::string title(Rng& rng) {
  std::string t;
  // 7 to 20 words; positions 2, 5, 8 and so on take a glue word, so the first word always comes
  // from kTitleWords.
  const int words = rng.range(7, 20);
  for (int i = 0; i < words; ++i) {
    if (i > 0) t += ' ';
    const std::string_view w = (i % 3 == 2) ? rng.pick(kGlue) : rng.pick(kTitleWords);
    t += w;
  }
  // Upper-cases by arithmetic, which works because every entry of kTitleWords starts with a
  // lower-case letter.
  t[0] = static_cast<char>(t[0] - 'a' + 'A');
  return t;
}

std::string abstract_text(Rng& rng) {
  // Mostly shorter abstracts: the smaller of two draws, mean near 1,700.
  const std::size_t target = 1000 + std::min(rng.below(2001), rng.below(2001));
  std::string ab;
  // The loop can pass target by one word and a mark, hence the 32 spare characters.
  ab.reserve(target + 32);
  bool sentence_start = true;
  int in_sentence = 0;
  // Stops at the first word that reaches target, so the length lies between target and target plus
  // one word and its punctuation; target is at least 1000, so ab is never empty after the loop.
  while (ab.size() < target) {
    if (!ab.empty()) ab += ' ';
    const std::string_view w = rng.pick(kAbstractWords);
    const std::size_t at = ab.size();
    ab += w;
    // Only a word that opens a sentence is capitalised, in place, at its first character.
    if (sentence_start && ab[at] >= 'a' && ab[at] <= 'z') ab[at] = static_cast<char>(ab[at] - 'a' + 'A');
    sentence_start = false;
    // A mark comes only after at least nine words, then with 12 percent chance per word; 85
    // percent of marks are full stops, which start a new sentence, and the rest commas, which only
    // reset the count.
    if (++in_sentence > 8 && rng.percent(12)) {
      ab += rng.percent(85) ? "." : ",";
      sentence_start = ab.back() == '.';
      in_sentence = 0;
    }
  }
  // A trailing comma is dropped and a full stop ensured, so every abstract ends in one '.'.
  if (ab.back() == ',') ab.pop_back();
  if (ab.back() != '.') ab += '.';
  return ab;
}

// n different items; a repeat is drawn again, a few times at most.
std::string keyword_list(Rng& rng, const Words& words, int lo, int hi) {
  std::string s;
  std::vector<std::string_view> chosen;
  // n is drawn first; each pick gets up to four redraws while already chosen, and one still
  // repeated after that is skipped, so the list may hold fewer than n items but never a duplicate.
  const int n = rng.range(lo, hi);
  for (int i = 0; i < n; ++i) {
    std::string_view w = rng.pick(words);
    for (int tries = 0; tries < 4 && std::find(chosen.begin(), chosen.end(), w) != chosen.end(); ++tries) {
      w = rng.pick(words);
    }
    if (std::find(chosen.begin(), chosen.end(), w) != chosen.end()) continue;
    chosen.push_back(w);
    if (!s.empty()) s += "; ";
    s += w;
  }
  return s;
}

// n uniform decimal digits, one draw each; leading zeros allowed.
void append_digits(Rng& rng, std::string& s, int n) {
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng.below(10));
}

// Shaped like the publishers' DOIs: "10.1016/j.abcd.2004.03.012" or
// "10.1007/s11192-008-0123-4".
void doi(Rng& rng, std::string& s, int year) {
  // Half the DOIs take the "j." shape, half the "s" shape; year is the citing reference's year.
  s.append(rng.pick(kDoiPrefixes)).append("/");
  if (rng.percent(50)) {
    static const Words kCodes = {"respol", "joi", "apsusc", "ijheatmass", "ecss", "geoderma"};
    s.append("j.").append(rng.pick(kCodes)).append(".");
    append_number(s, year);
    s += '.';
    // Month padded to two digits: 3 gives "03".
    append_number(s, rng.range(1, 12), 2);
    s += '.';
    append_digits(rng, s, 3);
  } else {
    s += 's';
    append_digits(rng, s, 5);
    s += '-';
    // The last three digits of the year, padded: 2008 gives "008", 1999 gives "999".
    append_number(s, year % 1000, 3);
    s += '-';
    append_digits(rng, s, 4);
    s += '-';
    append_digits(rng, s, 1);
  }
}

// Writes count references; the first line carries the CR tag, every later one is a continuation.
void cited_references(Rng& rng, Export& out, int count) {
  std::string ref;
  for (int i = 0; i < count; ++i) {
    ref.clear();
    // kind 0 to 1 (2 percent) makes an anonymous reference, 2 to 3 (2 percent) an annual report, 4
    // to 99 a reference with a first author; the year is drawn for every kind.
    const int kind = static_cast<int>(rng.below(100));
    const int year = rng.range(1955, 2012);
    if (kind < 2) {
      ref.append("ANONYMOUS, ");
      append_number(ref, year);
      ref.append(", ").append(rng.pick(kCitedJournals));
    } else if (kind < 4) {
      append_number(ref, year);
      ref.append(", ANNUAL REPORT SCIENCE TECHNOLOGY, V");
      append_number(ref, rng.range(1, 40));
      ref.append(", P");
      append_number(ref, rng.range(1, 400));
    } else {
      const std::string_view surname = rng.pick(kSurnames);
      // Blanks are dropped from the surname, so "de Vries" cites as "deVries".
      for (char c : surname) {
        if (c != ' ') ref += c;
      }
      ref.append(" ").append(1, static_cast<char>('A' + rng.below(26)));
      if (rng.percent(30)) ref += static_cast<char>('A' + rng.below(26));
      ref.append(", ");
      append_number(ref, year);
      ref.append(", ").append(rng.pick(kCitedJournals)).append(", V");
      append_number(ref, rng.range(1, 120));
      ref.append(", P");
      append_number(ref, rng.range(1, 2000));
    }
    // Only author references can carry a DOI, 45 percent of them; for other kinds the percent draw
    // is skipped.
    const bool with_doi = kind >= 4 && rng.percent(45);
    if (!with_doi) {
      out.line(i == 0 ? "CR" : "  ", ref);
      continue;
    }
    ref.append(", DOI");
    // 8 percent of DOI references end their line with "DOI" and put the DOI alone on a
    // continuation line.
    if (rng.percent(8)) {
      // The service breaks a long reference after "DOI".
      out.line(i == 0 ? "CR" : "  ", ref);
      ref.clear();
      doi(rng, ref, year);
      out.continuation(ref);
    } else {
      ref += ' ';
      doi(rng, ref, year);
      out.line(i == 0 ? "CR" : "  ", ref);
    }
  }
}

// Writes one record with its tags in a fixed order, from PT to ER and a blank line; number is the
// 1-based record index and feeds only the UT line.
void record(Rng& rng, Export& out, long long number) {
  // Mostly small teams, now and then a large one.
  const int authors = rng.percent(80) ? rng.range(1, 5) : rng.range(6, 20);
  std::vector<Author> people;
  people.reserve(static_cast<std::size_t>(authors));
  for (int i = 0; i < authors; ++i) people.push_back(make_author(rng));
  // One journal per record; SO, PU, SN, J9, WC and SC all come from it.
  const Journal& journal = kJournals[rng.below(kJournals.size())];
  const int year = rng.range(1995, 2012);
  std::string s;

  out.line("PT", "J");
  // AU and AF list the same authors in the same order, each after the first as a continuation.
  for (int i = 0; i < authors; ++i) out.line(i == 0 ? "AU" : "  ", people[i].au);
  for (int i = 0; i < authors; ++i) out.line(i == 0 ? "AF" : "  ", people[i].af);
  out.wrapped("TI", title(rng));
  out.line("SO", journal.so);
  // The inner draw is made only when the outer one fails: 95 percent English, 2.5 percent each
  // German and French.
  out.line("LA", rng.percent(95) ? "English" : (rng.percent(50) ? "German" : "French"));
  // 85 percent Article, 9 percent Review, 6 percent Proceedings Paper.
  out.line("DT", rng.percent(85) ? "Article" : (rng.percent(60) ? "Review" : "Proceedings Paper"));
  if (rng.percent(85)) out.wrapped("DE", keyword_list(rng, kKeywords, 3, 8));
  if (rng.percent(80)) out.wrapped("ID", keyword_list(rng, kKeywordsPlus, 3, 10));
  // The abstract goes out as one long line, not wrapped.
  out.line("AB", abstract_text(rng));

  // 1 to 5 addresses; the first also becomes the reprint address.
  const int places = rng.range(1, 5);
  std::vector<std::string> addresses;
  for (int p = 0; p < places; ++p) {
    addresses.push_back(address(kPlaces[rng.below(kPlaces.size())], rng.pick(kDepartments)));
    s.clear();
    // One address in ten has no bracketed author list.
    if (!rng.percent(10)) {
      // The authors of this address: every places-th author from the p-th.
      s += '[';
      bool first = true;
      // With 5 authors and 2 places, address 0 lists authors 0, 2 and 4 and address 1 lists
      // authors 1 and 3.
      for (int a = p; a < authors; a += places) {
        if (!first) s += "; ";
        s += people[a].af;
        first = false;
      }
      // When places outnumber authors, an address past the last author names the first author, so
      // no bracket is empty.
      if (first) s += people[0].af;
      s += "] ";
    }
    s += addresses.back();
    out.line(p == 0 ? "C1" : "  ", s);
  }
  // RP names the first author in AU form with the first address.
  s.assign(people[0].au).append(" (reprint author), ").append(addresses[0]);
  out.line("RP", s);
  // With one author no draw is made; otherwise 1 to 3 of the first authors, never more than there
  // are.
  const int emails = authors == 1 ? 1 : rng.range(1, authors < 3 ? authors : 3);
  for (int i = 0; i < emails; ++i) out.line(i == 0 ? "EM" : "  ", people[i].email);

  // FU and FX come together in 45 percent of records.
  if (rng.percent(45)) {
    s.assign(rng.pick(kAgencies)).append(" [");
    append_number(s, rng.range(100000, 999999));
    s.append("]; ").append(rng.pick(kAgencies));
    out.wrapped("FU", s);
    s.assign("This work was supported by the ").append(rng.pick(kAgencies));
    s.append(" under grant ");
    append_number(s, rng.range(100000, 999999));
    s.append(". We thank the anonymous referees for their comments and ");
    s.append(rng.pick(kAgencies)).append(" for access to the data.");
    out.wrapped("FX", s);
  }

  // Short reference lists are commoner than long ones: the smallest of three
  // draws keeps the mean near 35 and the record near 80 lines.
  const int refs = 20 + static_cast<int>(std::min({rng.below(61), rng.below(61), rng.below(61)}));
  // The same count goes to NR, so NR always matches the references written.
  cited_references(rng, out, refs);
  s.clear();
  append_number(s, refs);
  out.line("NR", s);
  s.clear();
  // One record in eight draws TC from 0 to 399, the rest from 0 to 24.
  append_number(s, static_cast<long long>(rng.below(8) == 0 ? rng.below(400) : rng.below(25)));
  out.line("TC", s);
  out.line("PU", journal.pu);
  out.line("SN", journal.sn);
  out.line("J9", journal.j9);
  s.assign(rng.pick(kMonths));
  // 30 percent of dates carry a day from 1 to 28.
  if (rng.percent(30)) {
    s += ' ';
    append_number(s, rng.range(1, 28));
  }
  out.line("PD", s);
  s.clear();
  append_number(s, year);
  out.line("PY", s);
  s.clear();
  // VL grows with the year: 2004 gives 54, 55 or 56.
  append_number(s, year - 1950 + static_cast<int>(rng.below(3)));
  out.line("VL", s);
  s.clear();
  append_number(s, rng.range(1, 12));
  out.line("IS", s);
  const int bp = rng.range(1, 1800);
  const int pages = rng.range(4, 30);
  s.clear();
  append_number(s, bp);
  out.line("BP", s);
  s.clear();
  // EP is the last page: BP 100 with 12 pages gives EP 111 and PG 12.
  append_number(s, bp + pages - 1);
  out.line("EP", s);
  s.clear();
  append_number(s, pages);
  out.line("PG", s);
  out.line("WC", journal.wc);
  out.line("SC", journal.sc);
  s.assign("WOS:");
  // 100000000000 plus number times 7919 modulo 900000000000, padded to 15 digits: record 1 gives
  // 000100000007919.
  append_number(s, 100000000000LL + number * 7919 % 900000000000LL, 15);
  out.line("UT", s);
  // ER closes the record; the empty line separates it from the next.
  out.raw("ER");
  out.raw("");
}

// Returns the exit status for a bad command line.
int usage() {
  std::fprintf(stderr, "usage: gen_export N out_path   (N records, N >= 0)\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  long long n = 0;
  const std::string_view arg = argv[1];
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  // from_chars must consume the whole argument and the count must not be negative, so "+5", " 5",
  // "5x" and "-5" all lead to usage.
  if (ec != std::errc() || end != arg.data() + arg.size() || n < 0) return usage();

  // Binary mode, so the CR LF line ends reach the file unchanged on every platform.
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "gen_export: cannot create %s\n", argv[2]);
    return 1;
  }
  // A fixed seed, so a given N gives the same bytes on every run and platform.
  Rng rng(0x7a67636f6e76ULL);
  Export out(f);
  // The header precedes the first record and EF follows the last; with N of 0 the file holds only
  // these three lines.
  out.line("FN", "Clarivate Analytics Web of Science");
  out.line("VR", "1.0");
  for (long long k = 1; k <= n; ++k) record(rng, out, k);
  out.raw("EF");
  // The rest of the buffer, below the flush threshold, is written only here.
  out.flush();
  // A close failure counts too, since data the C library still buffers is written at close.
  const bool closed = std::fclose(f) == 0;
  if (!out.ok() || !closed) {
    std::fprintf(stderr, "gen_export: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
