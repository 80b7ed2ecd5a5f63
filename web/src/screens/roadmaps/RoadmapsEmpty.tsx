// What the view area shows while there is no roadmap: what a roadmap is for and how to begin one.

import { Button } from "../../components/ui/kit";

export function RoadmapsEmpty({ onNew }: { onNew(): void }) {
  return (
    <section className="rm-empty empty" aria-label="Роадмэпов пока нет">
      <h2 className="h3">Роадмэпов пока нет</h2>
      <p>Роадмэп — это этапы большой работы: «Глава 2», «Предзащита», «Защита». Задачи внутрь перетаскиваются из «Задач» или заводятся прямо в этапе.</p>
      <Button variant="primary" onClick={onNew}>Новый роадмэп</Button>
    </section>
  );
}
