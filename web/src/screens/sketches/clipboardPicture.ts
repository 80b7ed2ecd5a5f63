// Pasting a picture copied in another program. The web view gives the page's paste event
// nothing of a clipboard that holds only a picture, so the program reads the clipboard
// itself ("clipboard_picture") and the picture enters the drawing editor as a pasted file,
// the way a picture the page does receive enters it.

// A paste the page received whole (files, or text the editor pastes as text or shapes)
// stays the editor's; only an empty one is asked of the program. The web view lists no
// types even for text it hands over, so the data itself is what counts.
export type PasteData = { files: number; text: string; html: string };

export function pasteLacksData(paste: PasteData): boolean {
  return paste.files === 0 && paste.text.trim() === "" && paste.html.trim() === "";
}

// The file a picture's data URL holds, named by its type; none for anything else.
export function pictureFile(dataUrl: string): File | null {
  const match = /^data:(image\/[a-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/.exec(dataUrl);
  if (!match) return null;
  const [, mime, base64] = match;
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new File([bytes], `картинка.${mime.slice("image/".length).replace("jpeg", "jpg")}`, { type: mime });
}

// The same paste as the editor would have had with the picture in it.
export function pasteOf(file: File): ClipboardEvent {
  const data = new DataTransfer();
  data.items.add(file);
  return new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
}
