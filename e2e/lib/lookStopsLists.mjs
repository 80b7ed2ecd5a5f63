// The lists part of the look walk: Templates and their runs, Roadmaps on the canvas and
// the Gantt chart, and Sketches with their editor.
import { waitFor } from './harness.mjs';
import { screen, settledPixel } from './lookSteps.mjs';

// The roadmap canvas's own check: naming a new stage leaves the canvas where it was.
async function secondStage(d, state, round) {
  await d.escapeAll();
  const roadmap = await state.program.call('roadmap_create', { name: `Ремонт ${round}`, position: { kind: 'last' } });
  await state.program.call('milestone_create', { roadmapId: roadmap.id, title: 'Кухня', canvasX: 40, canvasY: 40 });
  await waitFor(async () => {
    await d.exec((n) => [...document.querySelectorAll('button, [role="option"], [role="button"]')].filter((b) => b.textContent.trim().startsWith(n)).at(-1)?.click(), `Ремонт ${round}`);
    return d.exec(() => !!document.querySelector('[role="group"][aria-label="Этап «Кухня»"]'));
  }, 'the roadmap with one stage');
  const canvasState = () => d.exec(() => {
    const stage = document.querySelector('[role="group"][aria-label="Этап «Кухня»"]').getBoundingClientRect();
    const atCentre = document.elementFromPoint(stage.left + stage.width / 2, stage.top + 12);
    return {
      left: Math.round(stage.left), top: Math.round(stage.top),
      covered: !atCentre?.closest('[role="group"][aria-label="Этап «Кухня»"]'),
      zoom: !!document.querySelector('.rc-zoom')?.getClientRects().length, minimap: !!document.querySelector('.rc-minimap')?.getClientRects().length,
    };
  });
  const before = await canvasState();
  await d.exec(() => {
    const c = document.querySelector('[role="application"][aria-label="Холст роадмэпа"]');
    const box = c.getBoundingClientRect();
    c.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, clientX: box.right - 40, clientY: box.top + box.height / 2 }));
  });
  await waitFor(() => d.exec(() => document.activeElement?.getAttribute('aria-label') === 'Название этапа'), 'the new stage takes its name');
  // The driver loses the second of two equal keys in a row, so the name has none.
  await d.keys('Спальня');
  await waitFor(() => d.exec(() => document.activeElement?.value === 'Спальня'), 'the new stage\'s name is typed', 3000)
    .catch(async () => { throw new Error(`the new stage's name field holds «${await d.exec(() => document.activeElement?.value)}», typed «Спальня»`); });
  const after = await canvasState();
  const wrong = [];
  if (Math.abs(after.left - before.left) > 4 || Math.abs(after.top - before.top) > 4) wrong.push(`the canvas moved while a stage was named: the first stage went from ${before.left},${before.top} to ${after.left},${after.top}`);
  if (after.covered && !before.covered) wrong.push('the first stage went behind another part of the screen');
  if ((before.zoom && !after.zoom) || (before.minimap && !after.minimap)) wrong.push(`the canvas chrome went: zoom bar ${after.zoom}, minimap ${after.minimap}`);
  return wrong;
}

// Each line typed into a new template goes where the focus lands after the one before.
async function templateSections(d) {
  const name = 'Командировка';
  await d.clickText('nav[aria-label="Шаблоны"]', 'Новый шаблон');
  await d.typeInto('nav[aria-label="Шаблоны"] input[aria-label="Название шаблона"]', name);
  await waitFor(() => d.exec((n) => document.querySelector('.tp-detail h2')?.textContent === n, name), 'the new template opens')
    .catch(async (e) => { throw new Error(`${e.message}: its heading reads «${await d.exec(() => document.querySelector('.tp-detail h2')?.textContent)}»`); });
  await d.exec(() => document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]') || document.querySelector('.tp-detail button.tp-add')?.click());
  await waitFor(() => d.exec(() => {
    const field = document.querySelector('.tp-detail input[aria-label="Пункт, или #Секция"]');
    if (field && document.activeElement !== field) field.focus();
    return document.activeElement === field;
  }), 'the template\'s add row');
  const lost = [];
  for (const line of ['#Документы', 'Паспорт', 'Билеты', '#Одежда', 'Рубашки']) {
    const field = await waitFor(() => d.exec(() => document.activeElement?.getAttribute('aria-label') === 'Пункт, или #Секция'), 'the add row has the focus', 3000)
      .catch(() => false);
    if (!field) {
      lost.push(`after the lines before it, no add row has the focus to take «${line}»`);
      break;
    }
    await d.keys(line);
    await d.keys('Enter');
    await waitFor(() => d.exec((l) => (l.startsWith('#')
      ? !!document.querySelector(`.tp-detail section.tp-group[aria-label="${l.slice(1)}"]`)
      : [...document.querySelectorAll('.tp-detail .tp-item .tp-text')].some((t) => t.textContent === l)), line), `«${line}» shows`, 3000)
      .catch(() => { /* what the sections show is measured below */ });
  }
  await d.exec(() => document.activeElement?.blur());
  const wrong = await d.exec(() => [...document.querySelectorAll('.tp-detail section.tp-group')].flatMap((group) => {
    const title = group.getAttribute('aria-label');
    const items = [...group.querySelectorAll('.tp-item .tp-text')].map((t) => t.textContent);
    const count = group.querySelector('.tp-sec .hint')?.textContent.trim();
    const expected = { 'Документы': ['Паспорт', 'Билеты'], 'Одежда': ['Рубашки'] }[title];
    const bad = [];
    if (expected && items.join('|') !== expected.join('|')) bad.push(`section «${title}» shows ${JSON.stringify(items)}, typed under it ${JSON.stringify(expected)}`);
    if (count !== undefined && count !== String(items.length)) bad.push(`section «${title}» counts ${count} and shows ${items.length} items`);
    return bad;
  }));
  return [...lost, ...wrong];
}


// Opens a template from the list's «Шаблоны», not its run in «В работе».
const openTemplate = (d, name) => waitFor(() => d.exec((n) => {
  const row = [...document.querySelectorAll('nav[aria-label="Шаблоны"] .tp-row')].find((r) => r.textContent.trim().startsWith(n));
  row?.click();
  return !!row;
}, name), `the template ${name}`);

export const lists = [
  ['templates', async (d) => {
    await d.goTo('Шаблоны');
    await d.clickStarting('body', 'Сборы в поездку');
    await d.shown('.tp-detail');
  }],
  ['template-many-runs', async (d) => {
    await openTemplate(d, 'Уборка квартиры');
    await d.shown('button[aria-label="Действия с шаблоном"]', 'the template with its runs');
  }],
  ['template-menu', async (d) => {
    await d.click('button[aria-label="Действия с шаблоном"]', 'the actions of the template');
    await d.shown('[role="menu"][aria-label="Шаблон"]', 'the template menu');
  }],
  ['template-item-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('.tp-detail .tp-item', 'an item of the template');
    await d.shown('[role="menu"][aria-label="Пункт шаблона"]', 'the item menu');
  }],
  ['run', async (d) => {
    await d.escapeAll();
    await d.click('.tp-history .run-row:has(+ .run-row)', 'a run of the template');
    await d.shown('article[aria-label="Прогон"]', 'the run');
  }],
  ['run-menu', async (d) => {
    await d.click('button[aria-label="Действия с прогоном"]', 'the actions of the run');
    await d.shown('[role="menu"][aria-label="Прогон"]', 'the run menu');
  }],
  ['run-attach-picker', async (d) => {
    await d.clickStarting('[role="menu"][aria-label="Прогон"]', 'Прикрепить к задаче');
    await d.shown('[role="listbox"][aria-label="Задачи"], [role="dialog"], [role="menu"]', 'the attach picker');
  }],
  ['run-item-menu', async (d) => {
    await d.escapeAll();
    await d.contextMenu('article[aria-label="Прогон"] .tp-item', 'an item of the run');
    await d.shown('[role="menu"][aria-label="Пункт прогона"]', 'the run item menu');
  }],
  ['run-finished', async (d) => {
    await d.escapeAll();
    await openTemplate(d, 'Уборка квартиры');
    await waitFor(() => d.exec(() => {
      const row = [...document.querySelectorAll('.tp-history .run-row')].find((r) => r.textContent.includes('Генеральная уборка'));
      row?.click();
      return !!row;
    }), 'the finished run in the history');
    await d.shown('article[aria-label="Прогон"]', 'the finished run');
  }],
  ['template-sections', templateSections],
  ['roadmap-canvas', async (d) => {
    await d.goTo('Роадмэпы');
    // The row itself, not the list item around it that a click does nothing on: the long
    // roadmap is the one these stops show.
    await waitFor(() => d.exec((t) => {
      const row = [...document.querySelectorAll('.rl-row')].find((r) => r.textContent.trim().startsWith(t));
      row?.click();
      return !!row?.classList.contains('on');
    }, 'Запуск нового продукта'), 'the roadmap Запуск нового продукта chosen');
    await d.clickText('body', 'Холст');
    await d.shown('[role="application"][aria-label="Холст роадмэпа"]');
  }],
  ['roadmap-menu', async (d) => {
    if (await d.exec(() => !!document.querySelector('header button[aria-label="Ещё"]'))) await d.click('header button[aria-label="Ещё"]', 'Ещё');
    else await d.contextMenu('.rl-row.on', 'the roadmap in the list');
    await d.shown('[role="menu"][aria-label="Роадмэп"]', 'the roadmap menu');
  }],
  ['milestone-menu', async (d) => {
    await d.escapeAll();
    // On the stage's title, in its middle: its left end holds the port a drag starts on.
    await d.contextMenu('[role="group"][aria-label^="Этап «"] .ms-head .ms-title', 'a stage', null);
    await d.shown('[role="menu"][aria-label^="Этап «"]', 'the stage menu');
  }],
  ['roadmap-gantt', async (d) => { await d.escapeAll(); await d.clickText('body', 'Гант'); await d.shown('[role="region"][aria-label="Шкала роадмэпа"]'); }],
  ['roadmap-undated', async (d) => {
    // The chip stands beside its stage's bar, which a narrow plot may show only some weeks
    // on: the plot goes forward a page at a time, as a person looks for it.
    const chipInPlot = () => d.exec(() => {
      const plot = document.querySelector('.rg-plot')?.getBoundingClientRect();
      return [...document.querySelectorAll('.rg-undated')].some((c) => {
        const r = c.getBoundingClientRect();
        return plot && r.width > 0 && r.left >= plot.left && r.right <= plot.right;
      });
    });
    for (let page = 0; page < 12 && !await chipInPlot(); page++) {
      const origin = await d.exec(() => document.querySelector('.rg-header')?.textContent);
      await d.click('header button[aria-label="Вперёд"]', 'Вперёд');
      await waitFor(() => d.exec((o) => document.querySelector('.rg-header')?.textContent !== o, origin), 'the next page of the plot');
    }
    await d.click('.rg-plot .rg-undated', 'the undated tasks of a stage');
    await d.shown('[role="dialog"][aria-label="Без даты"]', 'the undated pop-up');
  }],
  ['roadmap-new', async (d) => {
    await d.escapeAll();
    await d.clickText('body', 'Холст');
    await d.clickText('body', 'Новый роадмэп').catch(() => d.exec(() => document.querySelector('button[aria-label="Новый роадмэп"]')?.click()));
    await d.shown('input[aria-label="Название роадмэпа"]', 'the name field of a new roadmap');
  }],
  ['roadmap-second-stage', (d, state) => secondStage(d, state, 1)],
  ['sketches', async (d, state) => {
    await d.escapeAll();
    await d.goTo('Эскизы');
    await d.shown('.sk-new');
    await d.shown('.sk-thumb img', 'the thumbnails');
    // The thumbnail's pictures follow the theme the setting gives, as the drawing does: the
    // dark one is chosen in Settings as a person does, and the catalogue opened again.
    const photo = '[role="option"]:has(.sk-thumb img)';
    const centre = await d.exec((s) => {
      const card = [...document.querySelectorAll(s)].find((c) => c.textContent.includes('Фото с дачи'));
      const r = card?.querySelector('.sk-thumb img')?.getBoundingClientRect();
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    }, photo);
    if (!centre) return ['the thumbnail of «Фото с дачи» does not show'];
    const pixel = async (theme) => {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', theme === 'dark' ? 'Тёмная' : 'Светлая');
      await d.goTo('Эскизы');
      await d.shown('.sk-thumb img', 'the thumbnails');
      if (theme === 'dark') await d.shown('.sk-thumb img.sk-thumb-pictures', 'the thumbnail\'s pictures over its darkened copy', 5000).catch(() => {});
      return settledPixel(state, `${theme}-thumbnail-by-setting`, centre);
    };
    // The walk's own theme comes last, as the rest of the walk is measured in it.
    const [first, second] = state.theme === 'dark' ? ['light', 'dark'] : ['dark', 'light'];
    const seen = { [first]: await pixel(first) };
    seen[second] = await pixel(second);
    const { dark, light } = seen;
    const apart = Math.max(...light.map((v, k) => Math.abs(v - dark[k])));
    return apart > 24 ? [`a picture changes colour in the dark theme: the thumbnail of «Фото с дачи» at ${Math.round(centre.x)},${Math.round(centre.y)} is rgb(${light}) light and rgb(${dark}) dark`] : [];
  }],
  ['sketch-card-menu', async (d) => {
    await d.click('.sk-card button[aria-label="Действия"], button[aria-label="Действия"]', 'the actions of a sketch');
    await d.shown('[role="menu"][aria-label="Эскиз"]', 'the sketch menu');
  }],
  ['sketches-selection-bar', async (d) => {
    // «Выбрать несколько» of a sketch's menu picks it; a click then picks another.
    await d.clickText('[role="menu"][aria-label="Эскиз"]', 'Выбрать несколько');
    await d.shown('[role="toolbar"][aria-label="Выбранные эскизы"]', 'the selection bar of sketches');
    await d.click('[role="listbox"][aria-label="Эскизы"] [role="option"][aria-selected="false"]', 'a sketch not picked');
    await waitFor(() => d.exec(() => document.querySelector('.sk-bulk')?.textContent.startsWith('2 выбрано')), 'two sketches picked');
  }],
  ['sketches-sort-menu', async (d) => {
    await d.click('.sk-bulk button[aria-label="Снять выделение"]', 'Снять выделение');
    await d.gone('.sk-bulk', 'the selection bar of sketches');
    // The header's sort button says the order it keeps.
    await waitFor(() => d.exec(() => {
      const button = [...document.querySelectorAll('.sk-page > header button')].find((b) => /^(по |вручную)/.test(b.textContent.trim()));
      button?.click();
      return !!button;
    }), 'the sort button of the sketches');
    await d.shown('[role="menu"][aria-label="Сортировка"]', 'the sort menu of the sketches');
  }],
  ['sketch-editor', async (d, state) => {
    await d.escapeAll();
    await waitFor(() => d.exec(() => {
      const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
      card?.click();
      return !!card;
    }), 'the sketch «Фото с дачи»');
    await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    const canvas = await d.exec(() => {
      const c = document.querySelector('.sk-body .excalidraw canvas.static, .sk-body .excalidraw canvas');
      const r = c.getBoundingClientRect();
      return { left: r.left, top: r.top };
    });
    // The picture lies at 40,40–280,200 of the scene; its middle, after the editor's own
    // offset, is found as the most yellow point of the light screenshot. It is drawn once
    // its file has loaded, which a busy machine takes seconds for: looked for until then.
    // The light one is chosen first, whichever theme the walk is in.
    if (state.theme === 'dark') {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', 'Светлая');
      await d.goTo('Эскизы');
      await waitFor(() => d.exec(() => {
        const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
        card?.click();
        return !!card;
      }), 'the sketch «Фото с дачи»');
      await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    }
    let png = null;
    let scale = 1;
    let best = null;
    const end = Date.now() + 15000;
    do {
      if (png) await new Promise((r) => setTimeout(r, 300));
      png = await screen(state, 'light-picture-in-editor');
      scale = png.width / state.width;
      best = null;
      for (let y = canvas.top + 10; y < state.height - 10; y += 8) {
        for (let x = canvas.left + 10; x < state.width - 10; x += 8) {
          const [r, g, b] = png.at(x * scale, y * scale);
          const yellowness = r + g - 2 * b;
          if (!best || yellowness > best.v) best = { v: yellowness, x, y };
        }
      }
    } while ((!best || best.v < 200) && Date.now() < end);
    if (!best || best.v < 200) return ['the yellow picture does not show in the sketch editor'];
    // The drawing takes its theme from the setting, not from the page's attribute: the
    // dark one is chosen in Settings as a person does, and the sketch opened again.
    const light = png.at(best.x * scale, best.y * scale);
    const reopen = async () => {
      await d.goTo('Эскизы');
      await waitFor(() => d.exec(() => {
        const card = [...document.querySelectorAll('[role="listbox"][aria-label="Эскизы"] [role="option"]')].find((c) => c.textContent.includes('Фото с дачи'));
        card?.click();
        return !!card;
      }), 'the sketch «Фото с дачи»');
      await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    };
    const choose = async (label) => {
      await d.goTo('Настройки');
      await d.clickText('section.st-sec', label);
    };
    await choose('Тёмная');
    await reopen();
    // Drawn once its file has loaded again: a point of the empty sheet under the picture
    // (160 px high, 200 px below any point of it, clear of the tool bar over its top) shows
    // what the sheet is until then.
    const sheet = { x: best.x, y: best.y + 200 < state.height - 60 ? best.y + 200 : best.y - 200 };
    const dark = await settledPixel(state, 'dark-picture-in-editor', best, sheet);
    await choose(state.theme === 'dark' ? 'Тёмная' : 'Светлая');
    await reopen();
    const apart = Math.max(...light.map((v, k) => Math.abs(v - dark[k])));
    return apart > 24 ? [`a picture changes colour in the dark theme: the picture in the sketch editor at ${best.x},${best.y} is rgb(${light}) light and rgb(${dark}) dark`] : [];
  }],
  ['sketch-editor-menu', async (d) => {
    await d.click('button[aria-label="Ещё"]', 'Ещё');
    await d.shown('[role="menu"][aria-label="Эскиз"]', 'the sketch editor menu');
  }],
  ['sketch-export', async (d) => {
    await d.escapeAll();
    await d.click('.sk-export-btn', 'Экспорт');
    await d.shown('img[alt="Превью экспорта"], .sk-export', 'the export panel');
  }],
  ['sketch-attach', async (d) => {
    await d.click('.sk-export-btn', 'Экспорт');
    const direct = await d.exec(() => !!document.querySelector('button[title="Эскиз прикреплён к задачам"], .sk-attach-btn'));
    if (direct) await d.click('button[title="Эскиз прикреплён к задачам"], .sk-attach-btn');
    else {
      await d.click('.sk-body button[aria-label="Ещё"]', 'Ещё');
      await d.clickStarting('[role="menu"]', 'Прикрепить к задаче');
    }
    await d.shown('.sk-attach, [aria-label*="Прикреп"]', 'the attach panel');
  }],
  ['sketch-text', async (d) => {
    await d.escapeAll();
    await d.goTo('Эскизы');
    // An open panel closes on Escape, and the editor on the next; a press beside the panel
    // closes it too, and the one after goes back.
    await waitFor(async () => {
      if (await d.exec(() => !!document.querySelector('.sk-new'))) return true;
      await d.keys('Escape');
      await d.exec(() => document.querySelector('button[aria-label="Каталог"]')?.click());
      return false;
    }, 'the catalogue with its new-sketch card', 15000);
    await waitFor(() => d.exec(() => {
      const create = document.querySelector('.sk-new');
      create?.click();
      return !!create;
    }), 'the new-sketch card');
    await waitFor(() => d.exec(() => !!document.querySelector('.sk-body .excalidraw canvas.interactive')), 'the sketch editor', 30000);
    // A double click writes a text, as the empty sheet's hint says, at every width.
    await d.doubleClick(() => d.exec(() => {
      const r = document.querySelector('.sk-body .excalidraw canvas.interactive')?.getBoundingClientRect();
      return r && { x: Math.round(r.left + r.width / 2 - 100), y: Math.round(r.top + r.height / 2 - 60) };
    }), 'the sketch\'s sheet stands still');
    await waitFor(() => d.exec(() => document.activeElement?.matches('.excalidraw textarea')), 'the text field of the sketch');
    await d.keys('Кухня');
    await d.keys('Escape');
    await waitFor(() => d.exec(() => {
      if (document.querySelector('[aria-label^="Свойства: "]')) return true;
      const button = document.querySelector('button[aria-label="Свойства"]:not(:disabled)');
      button?.click();
      return false;
    }), 'the properties of the text');
  }],
  ['sketches-after', async (d) => {
    await d.keys('Escape');
    await d.keys('Escape');
    await waitFor(() => d.exec(() => !document.querySelector('.sk-body .excalidraw')), 'the sketch editor closes');
    await d.shown('.sk-new');
  }],
];

