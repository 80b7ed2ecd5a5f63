// plavo-sync-server for the end-to-end specs: started on a free port with its own
// certificates, stopped with SIGTERM. The program trusts its CA through PLAVO_CA_FILE.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const serverPath = process.env.PLAVO_SYNC_SERVER
  ?? path.join(path.dirname(path.dirname(process.env.PLAVO_PROGRAM ?? 'build/app/plavo')), 'server', 'plavo-sync-server');

// The specs register from one address, 127.0.0.1, more accounts than the server lets one
// address make in an hour by default; `extraArgs` come after and may set it again.
const registrationsPerHour = ['--registrations-per-hour', '1000'];

export class SyncServer {
  async start(extraArgs = []) {
    this.dir = mkdtempSync(path.join(os.tmpdir(), 'plavo-e2e-server-'));
    this.log = '';
    const args = ['--port', '0', '--cert-dir', path.join(this.dir, 'certs'), ...registrationsPerHour, ...extraArgs];
    this.child = spawn(serverPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => { this.log += d; });
    const exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    this.exited = exited;
    const line = await Promise.race([
      new Promise((resolve) => readline.createInterface({ input: this.child.stdout }).once('line', resolve)),
      exited.then((code) => { throw new Error(`plavo-sync-server exited with ${code}: ${this.log}`); }),
      new Promise((_, reject) => setTimeout(() => reject(new Error('plavo-sync-server gave no address')), 15000)),
    ]);
    this.url = line.trim();
    this.caFile = path.join(this.dir, 'certs', 'ca.pem');
    return this;
  }

  // What a program started against this server needs in its environment.
  clientEnv() {
    return { PLAVO_CA_FILE: this.caFile, NO_PROXY: '127.0.0.1,localhost', no_proxy: '127.0.0.1,localhost' };
  }

  async stop() {
    if (!this.child) return;
    this.child.kill('SIGTERM');
    await this.exited;
    this.child = null;
    rmSync(this.dir, { recursive: true, force: true });
  }
}
