// The program's sections in sidebar order, by their id and the sidebar's title.
export const SECTIONS = [
  { id: 'home', title: 'Дом' },
  { id: 'timeline', title: 'Timeline' },
  { id: 'calendar', title: 'Календарь' },
  { id: 'tasks', title: 'Задачи' },
  { id: 'roadmaps', title: 'Роадмэпы' },
  { id: 'habits', title: 'Привычки' },
  { id: 'focus', title: 'Фокус' },
  { id: 'templates', title: 'Шаблоны' },
  { id: 'notes', title: 'Записки' },
  { id: 'sketches', title: 'Эскизы' },
  { id: 'settings', title: 'Настройки' },
];
