-- Visibility in the timeline and the task lists; every existing task stays visible.
ALTER TABLE tasks ADD COLUMN show_in_timeline INTEGER NOT NULL DEFAULT 1;
ALTER TABLE tasks ADD COLUMN show_in_tasks INTEGER NOT NULL DEFAULT 1;
