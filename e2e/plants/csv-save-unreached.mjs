// tabindex="-1" on the CSV export's «Сохранить…».
export default {
  spec: 'look-1440-days-light',
  script: () => {
    for (const b of document.querySelectorAll('[role=dialog][aria-label="Экспорт в CSV"] button')) {
      if (b.textContent.trim().startsWith('Сохранить')) b.tabIndex = -1;
    }
  },
  expect: /not reached by the keyboard: button.*«Сохранить/,
};
