// tabindex="-1" on every button of the restore dialog but the first.
export default {
  spec: 'look-900-settings-dark',
  script: () => {
    const buttons = [...document.querySelectorAll('[role=dialog][aria-label="Восстановить из копии"] button')];
    for (const b of buttons.slice(1)) b.tabIndex = -1;
  },
  expect: /not reached by the keyboard: button/,
};
