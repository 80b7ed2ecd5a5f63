// Entry of the main page: mounts the application shell into "root", then fades out the
// boot screen on the next frame and removes it 250 ms later.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./app/App";
import "./styles/main.css";

const root = document.getElementById("root");
if (!root) throw new Error("Не найден элемент #root");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
requestAnimationFrame(() => {
  const boot = document.getElementById("boot");
  if (!boot) return;
  boot.classList.add("gone");
  setTimeout(() => boot.remove(), 250);
});
