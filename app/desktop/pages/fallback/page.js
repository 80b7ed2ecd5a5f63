// The pages used until the web interface is built: the tray buttons call "tray_menu".
document.addEventListener('click', (e) => {
  const button = e.target instanceof Element ? e.target.closest('[data-action]') : null;
  if (button && window.__PLAVO__) window.__PLAVO__.invoke('tray_menu', { action: button.dataset.action });
});
