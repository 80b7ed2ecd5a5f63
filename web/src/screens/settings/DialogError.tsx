// The error line of a word dialog: the command's own message, kept until the next try.
export function DialogError({ text }: { text: string | null }) {
  if (!text) return null;
  return <p className="note6 bad" role="alert">{text}</p>;
}
