// The one way the pages compare a search with a text: lower case (the full mapping, as the
// core's search fold), with «ё» read as «е» both ways, since nearly everyone types «е».
// Every filter and every highlight of a search goes through these, so what is found is
// what is marked.

export function foldSearch(text: string): string {
  return text.toLowerCase().replace(/ё/g, "е");
}

// True when the trimmed query is empty or the text holds it.
export function matchesSearch(text: string, query: string): boolean {
  const needle = foldSearch(query.trim());
  return needle === "" || foldSearch(text).includes(needle);
}

export type SearchPart = { text: string; hit: boolean };

// The text cut into plain and hit parts, every occurrence of the trimmed query a hit, in the
// letters the text has them.
export function searchParts(text: string, query: string): SearchPart[] {
  const needle = foldSearch(query.trim());
  if (!needle) return [{ text, hit: false }];
  const { folded, origin } = foldWithOrigins(text);
  const parts: SearchPart[] = [];
  let from = 0;
  for (let at = folded.indexOf(needle); at >= 0; at = folded.indexOf(needle, at + needle.length)) {
    const start = origin[at];
    const end = origin[at + needle.length];
    if (start > from) parts.push({ text: text.slice(from, start), hit: false });
    parts.push({ text: text.slice(start, end), hit: true });
    from = end;
  }
  if (from < text.length || parts.length === 0) parts.push({ text: text.slice(from), hit: false });
  return parts;
}

// The folded text and, for each of its code units (and one past the end), the offset in the
// original it came from. Nearly every text folds to its own length; a few letters lower to
// two code units («İ»), so the whole-text fold is kept only when the lengths agree, and the
// text is otherwise folded a character at a time.
function foldWithOrigins(text: string): { folded: string; origin: number[] } {
  const whole = foldSearch(text);
  if (whole.length === text.length) return { folded: whole, origin: Array.from({ length: text.length + 1 }, (_, i) => i) };
  let folded = "";
  const origin: number[] = [];
  let at = 0;
  for (const ch of text) {
    const piece = foldSearch(ch);
    for (let k = 0; k < piece.length; k++) origin.push(at);
    folded += piece;
    at += ch.length;
  }
  origin.push(at);
  return { folded, origin };
}
