// Starts the local test service once for the page's tests (its path comes from KWD_TEST_SERVICE,
// which CMake sets) and hands its address to every test file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    serviceUrl: string;
  }
}

const START_TIMEOUT_MS = 30_000;

function waitForAddress(child: ChildProcess): Promise<string> {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`test service did not start: ${seen}`)), START_TIMEOUT_MS);
    child.stdout?.setEncoding('utf8');
    child.stdout?.on('data', (chunk: string) => {
      seen += chunk;
      const match = /listening (http:\/\/\S+)/.exec(seen);
      if (match?.[1]) {
        clearTimeout(timer);
        resolve(match[1].replace(/\/+$/, ''));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`test service exited with ${code}: ${seen}`));
    });
  });
}

export default async function setup(project: TestProject) {
  const binary = process.env.KWD_TEST_SERVICE;
  if (!binary) {
    // Run outside CMake without a service: the tests that need it are skipped, and say so.
    project.provide('serviceUrl', '');
    return;
  }
  if (!existsSync(binary)) throw new Error(`KWD_TEST_SERVICE names a missing program: ${binary}`);
  const child = spawn(binary, ['--port', '0', '--demo'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await waitForAddress(child);
  project.provide('serviceUrl', url);
  return async () => {
    if (child.exitCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(timer);
  };
}
