// The text rules of notes: the stored form of a text, the tag grammar with its folding,
// and the title of a task made from a note. No database.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "notes/notes.hpp"

namespace vindrel_core::notes {
namespace {

std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += unit;
  return s;
}

TEST(NoteText, TrimsAndCountsCodePoints) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the stored text, or the error text
  };
  const Case cases[] = {
      {"blanks around", " \u00a0Идея #Работа\n\t\u3000", "Идея #Работа"},
      {"inner lines kept", "первая\r\n\r\nвторая ", "первая\r\n\r\nвторая"},
      {"blanks and line breaks only", " \n\r\n\t\u2028\u00a0", "неверные данные: пустая записка"},
      {"empty", "", "неверные данные: пустая записка"},
      {"10000 Cyrillic letters", " " + repeat("ж", 10'000) + " ", repeat("ж", 10'000)},
      {"10001 letters", repeat("ж", 10'001), "неверные данные: записка длиннее 10000 символов"},
      {"10000 astral characters count once each", repeat("😀", 10'000), repeat("😀", 10'000)},
      {"10001 astral characters", repeat("😀", 10'001), "неверные данные: записка длиннее 10000 символов"},
  };
  for (const auto& c : cases) {
    auto r = check_note_text(c.input);
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
  }
}

TEST(TagGrammar, TakesFoldsAndDropsBodies) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"case folds to one tag", "Купить #Молоко и #молоко", {"молоко"}},
      {"a run of # and Latin", "##план на #Q3", {"план", "q3"}},
      {"ASCII digits alone are no tag", "#2024 и #2024год #1", {"2024год"}},
      {"punctuation ends a body", "(#идея), #мама-папа_2.", {"идея", "мама-папа_2"}},
      {"# right after a body", "#a#b #c", {"a", "c"}},
      {"# after a tag character or alone", "# пусто, C# и x#y, e#x, x_#y", {}},
      {"dash and underscore alone", "#- и #_", {"-", "_"}},
      {"three spellings, one tag", "#Идеи #идеи #ИДЕИ", {"идеи"}},
      {"ё keeps its dots", "#Ёлка и #ЁЛКА, не #елка", {"ёлка", "елка"}},
      {"after a no-break space and a line break", "слово\u00a0#тег\n#Дом", {"тег", "дом"}},
      {"first appearance keeps its place", "#b #a #B", {"b", "a"}},
      {"final sigma folds in context", "#ΟΔΟΣ и #οδος", {"οδος"}},
      {"one capital becomes two code points", "#İz", {"i\u0307z"}},
      {"digits of other scripts are tag characters", "#٢٠٢٤ #²", {"٢٠٢٤", "²"}},
      // Marks with the Alphabetic property (Devanagari vowel signs) stay in the body;
      // a combining diaeresis has no such property and ends it, so a decomposed «ё»
      // gives only what stands before it.
      {"alphabetic marks stay", "#हिंदी", {"हिंदी"}},
      {"a non-alphabetic mark ends the body", "#е\u0308лка", {"е"}},
      {"emoji end a body", "#кот😺", {"кот"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_tags(c.text), c.tags) << c.name << ": " << c.text;
  }
}

TEST(TagGrammar, LengthLimitCountsFoldedCodePoints) {
  const std::string sixty_four = repeat("Ж", 64);
  EXPECT_EQ(parse_tags("#" + sixty_four), std::vector<std::string>{repeat("ж", 64)});
  // Too long is no tag at all, not a shortened one; the next tag still counts.
  EXPECT_EQ(parse_tags("#" + sixty_four + "Ж #ок"), std::vector<std::string>{"ок"});
  // «İ» folds to two code points, so 64 of them are 128 after folding.
  EXPECT_EQ(parse_tags("#" + repeat("İ", 64)), std::vector<std::string>{});
  EXPECT_EQ(parse_tags("#" + repeat("İ", 32)).size(), 1u);
}

TEST(TaskTitle, FirstLineWithoutTagsCutPastByteSixty) {
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  const std::string a70 = repeat("a", 70);
  const std::string a50 = repeat("a", 50);
  const std::string ya40 = repeat("я", 40);
  const Case cases[] = {
      {"words joined by one space, tags left out", "Купить   молоко #дом", "Купить молоко"},
      {"only tags: the line itself", "#идея #срочно", "#идея #срочно"},
      {"first line without its \\r", "Позвонить маме\r\nпро выходные", "Позвонить маме"},
      {"inner tag left out, C# kept", "Учить #срочно C#\nещё", "Учить C#"},
      {"120 characters unchanged", repeat("я", 120), repeat("я", 120)},
      {"cut at the last space past byte 60", a70 + " " + repeat("b", 129), a70 + "…"},
      {"no space past byte 60: all 120 characters", a50 + " " + repeat("b", 149),
       a50 + " " + repeat("b", 69) + "…"},
      // Forty Cyrillic letters are 80 bytes: the offset counts bytes, not characters.
      {"byte offset, not character count", ya40 + " " + repeat("б", 159), ya40 + "…"},
      {"no space at all", repeat("ж", 200), repeat("ж", 120) + "…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_title(c.text), c.title) << c.name;
  }
}

}  // namespace
}  // namespace vindrel_core::notes
