// The logo turned 12° every 40 ms for ever.
export default {
  spec: 'look-1280-settings-dark',
  script: () => {
    if (window.__plantSpin) return;
    let turn = 0;
    window.__plantSpin = setInterval(() => {
      turn += 12;
      for (const logo of document.querySelectorAll('.sb-logo')) logo.style.transform = `rotate(${turn}deg)`;
    }, 40);
  },
  expect: /moves while the screen stands still: \S*sb-logo/,
};
