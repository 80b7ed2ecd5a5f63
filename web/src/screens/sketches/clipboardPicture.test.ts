// @vitest-environment node
import { describe, expect, it } from "vitest";
import { pasteLacksData, pictureFile } from "./clipboardPicture";

describe("pasteLacksData", () => {
  it.each([
    { name: "an empty paste, as the web view gives for a picture", paste: { files: 0, text: "", html: "" }, asks: true },
    { name: "blanks only", paste: { files: 0, text: " \n", html: "" }, asks: true },
    { name: "plain text", paste: { files: 0, text: "Стена у окна", html: "" }, asks: false },
    { name: "rich text alone", paste: { files: 0, text: "", html: "<b>окно</b>" }, asks: false },
    { name: "a file", paste: { files: 1, text: "", html: "" }, asks: false },
  ])("$name", ({ paste, asks }) => {
    expect(pasteLacksData(paste)).toBe(asks);
  });
});

describe("pictureFile", () => {
  it.each([
    { name: "a PNG", url: "data:image/png;base64,iVBORw0KGgo=", file: { name: "картинка.png", type: "image/png", bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] } },
    { name: "a JPEG", url: "data:image/jpeg;base64,/9j/4A==", file: { name: "картинка.jpg", type: "image/jpeg", bytes: [0xff, 0xd8, 0xff, 0xe0] } },
    { name: "not base64", url: "data:image/png,abc", file: null },
    { name: "not a picture", url: "data:text/plain;base64,YWJj", file: null },
    { name: "not a data URL", url: "https://example.org/a.png", file: null },
  ])("$name", async ({ url, file }) => {
    const made = pictureFile(url);
    if (file === null) {
      expect(made).toBeNull();
      return;
    }
    expect(made && { name: made.name, type: made.type, bytes: [...new Uint8Array(await made.arrayBuffer())] }).toEqual(file);
  });
});
