// What the feed shows when the list is empty: a search that found nothing, or no notes yet.
import { IconPlus } from "../../components/icons";
import { Button, Kbd } from "../../components/ui/kit";

export function NotesEmpty({ query, phone, onReset, onCreate }: { query: string; phone: boolean; onReset: () => void; onCreate: (text: string) => void }) {
  const q = query.trim();
  if (q) {
    return (
      <div className="empty notes-empty">
        <h2 className="h2">Такой записки нет</h2>
        <p>Ищу по тексту и тегам. Может, было по-другому?</p>
        <div className="flex gap-2">
          <Button onClick={onReset}>Сбросить поиск</Button>
          <Button variant="primary" onClick={() => onCreate(q)}><IconPlus /> Записать «{q}»</Button>
        </div>
      </div>
    );
  }
  return (
    <div className="empty notes-empty">
      <h2 className="h2">Здесь будут твои мысли</h2>
      <p>
        {phone
          ? "Пиши в поле внизу всё, что крутится в голове, — галочка, и записка сохранена. Разобрать можно потом: смахни вправо — в задачу, влево — меню."
          : "Пиши в поле выше всё, что крутится в голове, — Enter, и записка сохранена. Разобрать можно потом: превратить в задачу, закрепить или удалить."}
      </p>
      {!phone && (
        <div className="hint flex gap-4">
          <span><Kbd>#</Kbd> тег прямо в тексте</span>
          <span><Kbd>N</Kbd> записка из любого раздела</span>
        </div>
      )}
    </div>
  );
}
